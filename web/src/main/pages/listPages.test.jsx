import { cleanup, fireEvent, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import SearchView from './SearchView.jsx';
import GroupedView from './GroupedView.jsx';
import PlaylistsView from './PlaylistsView.jsx';
import { renderInStore, withSettings } from '../pageHarness.jsx';

const items = (prefix, count) =>
  Array.from({ length: count }, (_, index) => ({ id: `${prefix}${index}`, title: `${prefix}${index}` }));
const group = (id, count, extra = {}) => ({
  id,
  title: '',
  serverId: id,
  serverName: `Server ${id}`,
  serverIcon: '',
  items: items(id, count),
  ...extra,
});

afterEach(cleanup);

describe('SearchView', () => {
  it('shows one rail of at most 6 per server, also for empty groups, and opens a group from its header', () => {
    const groups = [group('a', 9), group('b', 0)];
    const { actions } = renderInStore(<SearchView />, {
      state: { query: '山', searchItems: items('x', 3), searchGroups: groups },
    });
    const rows = document.querySelectorAll('.grouped-row');
    expect(rows).toHaveLength(2);
    expect(rows[0].querySelectorAll('.poster-card')).toHaveLength(6);
    expect(rows[1].querySelectorAll('.poster-card')).toHaveLength(0);
    fireEvent.click(screen.getByText('Server b'));
    expect(actions.openGrouped).toHaveBeenCalledWith('山', [groups[1]], 'search', 0);
    expect(document.querySelector('.search-grid')).toBeNull();
  });

  it('caps the single-server grid at 120 and says when nothing was found', () => {
    const { update } = renderInStore(<SearchView />, { state: { query: 'a', searchItems: items('x', 130) } });
    expect(document.querySelectorAll('.search-grid .poster-card')).toHaveLength(120);
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('a');
    update({ searchItems: [] });
    expect(screen.getByText('暂无项目')).toBeTruthy();
  });
});

describe('GroupedView', () => {
  const show = (groupedState) => renderInStore(<GroupedView />, { state: { groupedState } });

  it('shows 6 continue cards per group until one group at a time is expanded', () => {
    show({
      title: '继续播放',
      kind: 'continue',
      groups: [group('a', 10), group('b', 8, { serverIcon: 'http://x/icon.png' }), group('c', 1, { serverIcon: 'tavmark' })],
    });
    const rails = () => [...document.querySelectorAll('.grouped-continue-rail')];
    expect(rails().map((rail) => rail.querySelectorAll('.continue-card').length)).toEqual([6, 6, 1]);
    const headers = document.querySelectorAll('.row-header');
    expect(headers[0].textContent).toContain('Server a · 10');
    expect(headers[0].querySelector('.grouped-server-fallback')).not.toBeNull();
    expect(headers[1].querySelector('img.grouped-server-icon').getAttribute('src')).toBe('http://x/icon.png');
    // An icon name is no image address: the logo stands in the placeholder.
    expect(headers[2].querySelector('.grouped-server-fallback .tavmark-mark')).not.toBeNull();
    fireEvent.click(headers[0]);
    expect(rails().map((rail) => rail.querySelectorAll('.continue-card').length)).toEqual([10, 6, 1]);
    expect(headers[0].querySelector('svg.is-expanded')).not.toBeNull();
    fireEvent.click(headers[1]);
    expect(rails().map((rail) => rail.querySelectorAll('.continue-card').length)).toEqual([6, 8, 1]);
    expect(rails()[1].classList.contains('is-expanded')).toBe(true);
    fireEvent.click(headers[1]);
    expect(rails().some((rail) => rail.classList.contains('is-expanded'))).toBe(false);
  });

  it('shows media groups as grids under static headers, with the empty texts', () => {
    const { update } = show({ title: '收藏', kind: 'media', groups: [group('a', 8, { title: '收藏 - A' }), group('b', 0)] });
    expect(document.querySelectorAll('.search-grid .poster-card')).toHaveLength(8);
    expect(document.querySelector('.row-header').classList.contains('static')).toBe(true);
    expect(screen.getByText('收藏 - A')).toBeTruthy();
    expect(document.querySelector('.grouped-empty').textContent).toBe('暂无项目');
    update({ groupedState: { title: '收藏', kind: 'media', groups: [] } });
    expect(document.querySelector('.quiet-empty').textContent).toBe('暂无项目');
  });
});

describe('PlaylistsView', () => {
  const playlists = [
    { id: 'favorites', title: '收藏', items: items('f', 2) },
    { id: 'watch', title: '待看', items: items('w', 1) },
    { id: 'pl-1', title: 'Mine', items: [] },
  ];

  it('opens the watch list always and the aggregated favourites only when enabled, retitled per server', () => {
    const aggregated = [group('a', 1), group('b', 2)];
    const state = (enabled) => ({
      playlists,
      aggregatedFavoriteGroups: aggregated,
      settings: withSettings({ aggregateFavoritesEnabled: enabled }),
    });
    const { actions, update } = renderInStore(<PlaylistsView />, { state: state(false) });
    const onOpenGroupedFavorites = actions.openGrouped;
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('片单');
    fireEvent.click(screen.getByText('收藏'));
    fireEvent.click(screen.getByText('Mine'));
    expect(onOpenGroupedFavorites).not.toHaveBeenCalled();
    fireEvent.click(screen.getByText('待看'));
    expect(actions.openWatchlist).toHaveBeenCalledTimes(1);
    expect(actions.openWatchlist).toHaveBeenCalledWith(playlists[1]);
    update(state(true));
    fireEvent.click(screen.getByText('收藏'));
    const [title, groups, returnView] = onOpenGroupedFavorites.mock.calls[0];
    expect([title, returnView]).toEqual(['收藏', 'playlists']);
    expect(groups.map((entry) => entry.title)).toEqual(['收藏 - Server a', '收藏 - Server b']);
    expect(aggregated[0].title).toBe('');
  });
});

describe('rails of the list pages', () => {
  // Each right arrow moves its own rail and no other.
  it.each([
    ['playlists', <PlaylistsView />, { playlists: [group('favorites', 9), group('pl-1', 12)] }],
    ['search', <SearchView />, { query: 'a', searchGroups: [group('a', 9), group('b', 6)] }],
  ])('%s: every row has arrows for its rail', (_, page, state) => {
    renderInStore(page, { state });
    const rows = [...document.querySelectorAll('.library-row')];
    const rails = rows.map((row) => {
      const rail = row.querySelector('.poster-rail');
      rail.scrollBy = vi.fn();
      return rail;
    });
    fireEvent.click(rows[1].querySelector('.rail-arrows .small-round:last-child'));
    fireEvent.click(rows[0].querySelector('.rail-arrows .small-round:first-child'));
    expect(rails.map((rail) => rail.scrollBy.mock.calls)).toEqual([
      [[{ left: -520, behavior: 'smooth' }]],
      [[{ left: 520, behavior: 'smooth' }]],
    ]);
  });
});
