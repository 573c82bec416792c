import { describe, expect, it } from 'vitest';
import {
  applyLocalHomeState,
  applyLocalMediaState,
  columnCountFor,
  compareNumbers,
  formatTicksClock,
  matchesGenre,
  mergeCategoryRows,
  pickBackdrop,
  popupPosition,
  sortKeyOf,
  uniqueIds,
  watchlistIdsOf,
} from './helpers.js';

describe('mergeCategoryRows', () => {
  it('keeps the categories order, fills missing rows and drops orphans', () => {
    const categories = [
      { id: 'a', name: '电影' },
      { id: 'b', name: '剧集' },
    ];
    const rows = [
      { id: 'x', title: 'gone >', items: [1] },
      { id: 'b', title: '剧集 >', items: [2] },
    ];
    expect(mergeCategoryRows(categories, rows)).toEqual([
      { id: 'a', title: '电影 >', items: [] },
      { id: 'b', title: '剧集 >', items: [2] },
    ]);
    expect(mergeCategoryRows(undefined, rows)).toEqual([]);
  });
});

describe('small helpers', () => {
  it.each([
    [{ watchlistIds: ['1', '2'] }, ['1', '2']],
    [{}, []],
    [null, []],
    [{ watchlistIds: 'x' }, []],
  ])('watchlistIdsOf(%j)', (settings, expected) => {
    expect(watchlistIdsOf(settings)).toEqual(expected);
  });

  it('uniqueIds keeps first-seen order', () => {
    expect(uniqueIds(null, ['b', 'a', 'b', 'c', 'a'])).toEqual(['b', 'a', 'c']);
    expect(uniqueIds(null, new Set(['z']))).toEqual(['z']);
  });

  it.each([
    [3, 1, 2],
    [undefined, 4, -4],
    [null, undefined, 0],
  ])('compareNumbers(%j, %j) = %j', (a, b, expected) => {
    expect(compareNumbers(a, b)).toBe(expected);
  });

  it.each([
    [{ year: 2020 }, 'year', 2020],
    [{}, 'year', 0],
    [{ premiereDate: '2020-01-02', year: 2020 }, 'premiere', '2020-01-02'],
    [{ year: 1999 }, 'premiere', 1999],
    [{}, 'premiere', ''],
    [{ score: 7.5 }, 'rating', 7.5],
    [{}, 'rating', 0],
    [{ title: '片' }, 'title', '片'],
    [{ dateCreated: '2024-05-01' }, 'added', '2024-05-01'],
    [{}, 'other', ''],
  ])('sortKeyOf(%j, %s)', (media, key, expected) => {
    expect(sortKeyOf(media, key)).toEqual(expected);
  });

  it.each([
    [0, '00:00'],
    [-50, '00:00'],
    [9_999_999, '00:00'],
    [10_000_000 * 65, '01:05'],
    [10_000_000 * 3599, '59:59'],
    [10_000_000 * 3600, '1:00:00'],
    [10_000_000 * (2 * 3600 + 3 * 60 + 4) + 5, '2:03:04'],
  ])('formatTicksClock(%j) = %s', (ticks, expected) => {
    expect(formatTicksClock(ticks)).toBe(expected);
  });

  it.each([
    [1100, 3],
    [1440, 4],
    [2560, 8],
    [400, 3],
    [undefined, 5],
  ])('columnCountFor(%j) = %j', (width, expected) => {
    expect(columnCountFor(width)).toBe(expected);
  });

  it.each([
    [{ poster: 'p', backdrops: ['', 'p', 'b1'], backdrop: 'b0' }, 'b1'],
    [{ poster: 'p', backdrops: ['p'], backdrop: 'b0' }, 'b0'],
    [{ poster: 'p', backdrops: [], backdrop: 'p' }, ''],
    [null, ''],
  ])('pickBackdrop(%j) = %j', (media, expected) => {
    expect(pickBackdrop(media)).toBe(expected);
  });
});

describe('matchesGenre', () => {
  it.each([
    [{ genres: ['Sci-Fi & Fantasy'] }, 'science-fiction', true],
    [{}, 'all', true],
    [{ genres: ['Comedy'] }, 'no-such-genre', true],
    [{ genres: ['Melodrama'] }, 'drama', true],
    [{ genres: ['Warfare'] }, 'war', true],
    [{ genres: ['喜剧', '动作'] }, 'action', true],
    [{ genres: ['Comedy'] }, 'horror', false],
    [{}, 'horror', false],
  ])('%j against %s', (media, genre, expected) => {
    expect(matchesGenre(media, genre)).toBe(expected);
  });
});

describe('local overlays', () => {
  const item = (id, extra = {}) => ({ id, isFavorite: false, inWatchlist: true, ...extra });

  it('the override wins for favourites and the set alone decides the watch mark', () => {
    const overrides = { a: true, b: false };
    const watch = new Set(['c']);
    expect(applyLocalMediaState(item('a'), overrides, watch)).toMatchObject({ isFavorite: true, inWatchlist: false });
    expect(applyLocalMediaState(item('b', { isFavorite: true }), overrides, watch)).toMatchObject({ isFavorite: false });
    expect(applyLocalMediaState(item('c', { isFavorite: true }), overrides, watch)).toMatchObject({
      isFavorite: true,
      inWatchlist: true,
    });
  });

  it('never changes the record it is given', () => {
    const record = item('a');
    applyLocalMediaState(record, { a: true }, new Set());
    expect(record).toEqual(item('a'));
  });

  it('reaches every list of the home page but the categories', () => {
    const home = {
      categories: [item('a')],
      continueWatching: [item('a')],
      latest: [item('a')],
      rows: [{ id: 'r', title: 'R >', items: [item('a')] }],
      carousel: [item('a')],
      hero: item('a'),
      trends: [item('a')],
    };
    const shown = applyLocalHomeState(home, { a: true }, new Set());
    const flags = [
      shown.continueWatching[0],
      shown.latest[0],
      shown.rows[0].items[0],
      shown.carousel[0],
      shown.hero,
      shown.trends[0],
    ].map((media) => media.isFavorite);
    expect(flags).toEqual([true, true, true, true, true, true]);
    expect(shown.categories[0]).toBe(home.categories[0]);
    expect(applyLocalHomeState({ ...home, hero: null }, {}, new Set()).hero).toBeNull();
  });
});

describe('popupPosition', () => {
  it('right-aligns to the anchor and stays inside the window', () => {
    window.innerWidth = 1280;
    window.innerHeight = 800;
    expect(popupPosition({ right: 100, bottom: 40 }, 190)).toEqual({ left: 10, top: 48 });
    expect(popupPosition({ right: 1275, bottom: 795 })).toEqual({ left: 1090, top: 790 });
    expect(popupPosition({ right: 600, bottom: 100 })).toEqual({ left: 420, top: 108 });
  });
});
