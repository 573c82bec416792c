import { describe, expect, it } from 'vitest';
import { mergeBrowsePage, shownBrowseItems } from './browseList.js';

const ids = (list) => list.map((item) => item.id);

describe('browse filter', () => {
  const items = [
    { id: 'sf', genres: ['Science Fiction', 'Drama'] },
    { id: 'warfare', genres: ['Warfare'] },
    { id: 'none', genres: [] },
    { id: 'melo', genres: ['Melodrama'] },
  ];

  it.each([
    ['all', ['sf', 'warfare', 'none', 'melo']],
    ['science-fiction', ['sf']],
    ['war', ['warfare']],
    ['drama', ['sf', 'melo']],
    ['no-such-genre', ['sf', 'warfare', 'none', 'melo']],
  ])('genre %s keeps %j', (genre, expected) => {
    // Every item has the same (empty) added key, so the order is the input's.
    expect(ids(shownBrowseItems(items, genre, 'added', 'desc'))).toEqual(expected);
  });
});

describe('browse sort', () => {
  const items = [
    { id: 'a', year: 2001, premiereDate: '2001-05-01T00:00:00Z', score: 7.5, title: '乙', dateCreated: '2024-01-02' },
    { id: 'b', year: 1999, premiereDate: '', score: 8.1, title: '甲', dateCreated: '2024-03-01' },
    { id: 'c', year: 2001, premiereDate: '', score: 7.5, title: 'Alpha', dateCreated: '2023-12-31' },
    { id: 'd', year: 0, premiereDate: '', score: 0, title: '', dateCreated: '' },
  ];

  it.each([
    ['added', 'desc', ['b', 'a', 'c', 'd']],
    ['added', 'asc', ['d', 'c', 'a', 'b']],
    // Equal years keep their order in both directions.
    ['year', 'desc', ['a', 'c', 'b', 'd']],
    ['year', 'asc', ['d', 'b', 'a', 'c']],
    ['rating', 'desc', ['b', 'a', 'c', 'd']],
    ['rating', 'asc', ['d', 'a', 'c', 'b']],
    // A premiere date and a bare year are compared as texts.
    ['premiere', 'desc', ['a', 'c', 'b', 'd']],
    // zh-Hans collation: Han by pinyin (甲 jia before 乙 yi), ahead of Latin.
    ['title', 'asc', ['d', 'b', 'a', 'c']],
  ])('by %s %s', (key, direction, expected) => {
    expect(ids(shownBrowseItems(items, 'all', key, direction))).toEqual(expected);
  });
});

describe('merging a fetched page', () => {
  const page = (from, count) => Array.from({ length: count }, (_, index) => ({ id: `i${from + index}` }));

  it('appends new items and ends on a short page', () => {
    const first = mergeBrowsePage(page(0, 50), 50, 50, { items: page(50, 50), total: 120 });
    expect(first).toMatchObject({ loaded: 100, total: 120, exhausted: false });
    expect(first.items).toHaveLength(100);
    const last = mergeBrowsePage(first.items, first.loaded, 100, { items: page(100, 20), total: 120 });
    expect(last).toMatchObject({ loaded: 120, total: 120, exhausted: true });
  });

  it('raises a total below the grown list and ends the paging', () => {
    const merged = mergeBrowsePage(page(0, 50), 50, 50, { items: page(50, 50), total: 60 });
    expect(merged).toMatchObject({ loaded: 100, total: 100, exhausted: true });
  });

  it('skips items already listed but still moves the count past the returned page', () => {
    const merged = mergeBrowsePage(page(0, 50), 50, 50, { items: [...page(40, 10), ...page(50, 40)], total: 500 });
    expect(merged.items).toHaveLength(90);
    expect(merged.loaded).toBe(100);
    expect(merged.exhausted).toBe(false);
  });
});
