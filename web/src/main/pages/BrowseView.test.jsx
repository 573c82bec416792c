import { act, cleanup, fireEvent, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushPromises, installFakeBridge } from '../../test/fakeBridge.js';
import BrowseView from './BrowseView.jsx';
import { renderInStore } from '../pageHarness.jsx';

const page = (from, count) =>
  Array.from({ length: Math.max(0, count) }, (_, index) => ({ id: `i${from + index}`, title: `Item ${from + index}` }));

// A library of `size` items answered 50 at a time.
function library(size) {
  return ({ startIndex, limit }) => ({
    ok: true,
    message: '',
    data: { items: page(startIndex, Math.min(limit, size - startIndex)), total: size },
  });
}

// The page over the store with the real actions: what the page reports is
// stored and handed back, as in the program; `reset` replaces the list
// from outside (a refresh, another category).
const outside = {};
function mountBrowse({ initial, parentId = 'lib', title = '电影', onChange }) {
  const view = renderInStore(<BrowseView />, {
    actions: 'real',
    state: { view: 'browse', browseState: { title, parentId, items: initial, total: initial.length } },
  });
  if (onChange) {
    const store = view.actions.setBrowseItems;
    view.actions.setBrowseItems = (items, total) => {
      onChange(items, total);
      store(items, total);
    };
  }
  outside.reset = (items, nextParent) =>
    view.store.setState((state) => ({
      browseState: {
        ...state.browseState,
        items,
        total: items.length,
        parentId: nextParent === undefined ? state.browseState.parentId : nextParent,
      },
    }));
  return view;
}

async function settle() {
  await act(async () => {
    vi.advanceTimersByTime(40);
    await flushPromises(10);
  });
}

async function scroll() {
  fireEvent.scroll(document.querySelector('.browse-page'));
  await settle();
}

const starts = (bridge) => bridge.callsOf('get_emby_library_items').map((payload) => payload.startIndex);

describe('BrowseView paging', () => {
  let bridge;
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'requestAnimationFrame', 'cancelAnimationFrame'] });
  });
  afterEach(() => {
    cleanup();
    bridge.uninstall();
    vi.useRealTimers();
  });

  it('pages a category of 120 by 50 and stops after the short page', async () => {
    bridge = installFakeBridge({ handlers: { get_emby_library_items: library(120) } });
    mountBrowse({ initial: page(0, 50) });
    await settle();
    expect(bridge.callsOf('get_emby_library_items')[0]).toEqual({ parentId: 'lib', startIndex: 50, limit: 50 });
    await scroll();
    await scroll();
    await scroll();
    expect(starts(bridge)).toEqual([50, 100]);
    expect(document.querySelectorAll('.poster-card')).toHaveLength(120);
  });

  it('pages on from the new length after the list was reset from outside to fewer items', async () => {
    bridge = installFakeBridge({ handlers: { get_emby_library_items: library(500) } });
    mountBrowse({ initial: page(0, 50) });
    await settle();
    await scroll();
    expect(starts(bridge)).toEqual([50, 100]);
    // A refresh hands the first page again while the page at 150 is under way.
    const held = bridge.hold('get_emby_library_items');
    await scroll();
    expect(held.count).toBe(1);
    act(() => outside.reset(page(0, 50)));
    await settle();
    expect(held.count).toBe(2);
    expect(starts(bridge)).toEqual([50, 100, 150, 50]);
    // The overtaken reply changes nothing.
    held.release(0, library(500)({ startIndex: 150, limit: 50 }));
    await settle();
    expect(document.querySelectorAll('.poster-card')).toHaveLength(50);
    held.release(1, library(500)({ startIndex: 50, limit: 50 }));
    await settle();
    expect(document.querySelectorAll('.poster-card')).toHaveLength(100);
  });

  it('drops a reply for the previous category and ends paging silently on a failure', async () => {
    bridge = installFakeBridge({ handlers: { get_emby_library_items: library(500) } });
    const onChange = vi.fn();
    const held = bridge.hold('get_emby_library_items');
    mountBrowse({ initial: page(0, 50), onChange });
    await settle();
    act(() => outside.reset(page(0, 50), 'other'));
    await settle();
    held.release(0, library(500)({ startIndex: 50, limit: 50 }));
    await settle();
    expect(onChange).not.toHaveBeenCalled();
    expect(bridge.callsOf('get_emby_library_items').at(-1).parentId).toBe('other');
    held.release(1, { ok: false, message: 'boom' });
    await settle();
    held.stop();
    await scroll();
    expect(bridge.callsOf('get_emby_library_items')).toHaveLength(2);
    expect(document.querySelectorAll('.poster-card')).toHaveLength(50);
  });

  it('shows "..." while a page loads and never pages a fixed list', async () => {
    bridge = installFakeBridge({ handlers: { get_emby_library_items: library(500) } });
    const held = bridge.hold('get_emby_library_items');
    mountBrowse({ initial: page(0, 50) });
    await settle();
    expect(screen.getByText('...')).toBeTruthy();
    cleanup();
    mountBrowse({ initial: page(0, 3), parentId: null });
    await settle();
    await scroll();
    expect(held.count).toBe(1);
  });
});

describe('BrowseView filter and sort', () => {
  let bridge;
  afterEach(() => {
    cleanup();
    bridge.uninstall();
  });

  const items = [
    { id: 'a', title: 'Alpha', score: 7, genres: ['Science Fiction', 'Drama'], dateCreated: '2024-01-01' },
    { id: 'b', title: 'Beta', score: 9, genres: ['Comedy'], dateCreated: '2024-02-01' },
    { id: 'c', title: 'Gamma', score: 8, genres: ['Drama'], dateCreated: '2024-03-01' },
  ];
  const titles = () => [...document.querySelectorAll('.poster-title')].map((title) => title.textContent);
  const choose = (trigger, option) => {
    const triggers = [...document.querySelectorAll('.custom-select-trigger')];
    fireEvent.click(triggers.find((button) => button.textContent.includes(trigger)));
    fireEvent.click(screen.getAllByText(option).find((element) => element.closest('.custom-select-menu')));
  };

  it('flips the direction when the current key is chosen again and filters by genre', () => {
    bridge = installFakeBridge();
    mountBrowse({ initial: items, parentId: null, title: '片单' });
    expect(titles()).toEqual(['Gamma', 'Beta', 'Alpha']);
    choose('最近添加', '评分');
    expect(document.querySelector('.custom-select-suffix').textContent).toBe('↓');
    expect(titles()).toEqual(['Beta', 'Gamma', 'Alpha']);
    choose('评分', '评分');
    expect(screen.getByText('↑')).toBeTruthy();
    expect(titles()).toEqual(['Alpha', 'Gamma', 'Beta']);
    choose('全部', '科幻');
    expect(titles()).toEqual(['Alpha']);
    choose('科幻', '西部');
    expect(screen.getByText('暂无项目')).toBeTruthy();
  });
});
