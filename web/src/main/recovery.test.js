import { afterEach, describe, expect, it, vi } from 'vitest';
import { createMainStore } from './mainState.js';
import { startRecovery } from './recovery.js';

const memoryStorage = () => {
  const map = new Map();
  return {
    getItem: (key) => (map.has(key) ? map.get(key) : null),
    setItem: (key, value) => map.set(key, String(value)),
    map,
  };
};
const fakeActions = () => ({
  openDetail: vi.fn(),
  runSearch: vi.fn(),
  openCategory: vi.fn(),
  openPlaylists: vi.fn(),
  openServers: vi.fn(),
  openSettings: vi.fn(),
  setHomeZone: vi.fn(),
  setQuery: vi.fn(),
  showToast: vi.fn(),
});
const settingsArrive = (store) => store.setState({ settings: { ...store.getState().settings, activeServerId: 's1' } });
const movie = { id: 'm1', title: 'Movie', mediaType: 'movie', sourceServerId: 's1' };

let stops = [];
afterEach(() => {
  stops.splice(0).forEach((stop) => stop());
  document.body.innerHTML = '';
  vi.useRealTimers();
});

// The page before the crash keeps its point; the page after it is started
// on the same storage with the recovery mark.
function crashAndReload(storage, { recovered = true } = {}) {
  stops.splice(0).forEach((stop) => stop());
  const store = createMainStore();
  const actions = fakeActions();
  const location = { search: recovered ? '?recovered=1' : '', pathname: '/index.html', hash: '' };
  stops.push(startRecovery(store, actions, { storage, location }));
  return { store, actions };
}

describe('recovery of the main window', () => {
  it.each([
    [
      'a detail page, with its season and episode',
      { view: 'detail', detailMedia: movie, selectedSeasonId: 'se1', selectedEpisodeId: 'ep2', homeZone: 2 },
      (a) => expect(a.openDetail).toHaveBeenCalledWith(movie, 'se1', 'ep2', 'home', 2),
    ],
    [
      'the search page with its text',
      { view: 'search', query: 'star' },
      (a) => {
        expect(a.setQuery).toHaveBeenCalledWith('star');
        expect(a.runSearch).toHaveBeenCalledWith('star');
      },
    ],
    [
      'a library list',
      { view: 'browse', browseState: { title: 'Movies', parentId: 'lib-movies', items: [] } },
      (a) => expect(a.openCategory).toHaveBeenCalledWith({ id: 'lib-movies', name: 'Movies' }),
    ],
    ['the home zone', { view: 'home', homeZone: 1 }, (a) => expect(a.setHomeZone).toHaveBeenCalledWith(1)],
    ['the settings page', { view: 'settings' }, (a) => expect(a.openSettings).toHaveBeenCalled()],
  ])('comes back to %s once the settings have arrived, and says so', (_name, before, check) => {
    const storage = memoryStorage();
    const first = createMainStore();
    stops.push(startRecovery(first, fakeActions(), { storage, location: { search: '' } }));
    first.setState(before);

    const { store, actions } = crashAndReload(storage);
    expect(actions.showToast).not.toHaveBeenCalled();
    settingsArrive(store);
    check(actions);
    expect(actions.showToast).toHaveBeenCalledWith('ok', '页面意外退出，已重新载入');
  });

  it('restores without settings after a bounded wait, and only once', () => {
    vi.useFakeTimers();
    const storage = memoryStorage();
    const first = createMainStore();
    stops.push(startRecovery(first, fakeActions(), { storage, location: { search: '' } }));
    first.setState({ view: 'search', query: 'x' });
    const { store, actions } = crashAndReload(storage);
    vi.advanceTimersByTime(3000);
    expect(actions.runSearch).toHaveBeenCalledTimes(1);
    settingsArrive(store);
    expect(actions.runSearch).toHaveBeenCalledTimes(1);
    expect(actions.showToast).toHaveBeenCalledTimes(1);
  });

  it('a load without the mark starts as usual', () => {
    const storage = memoryStorage();
    const first = createMainStore();
    stops.push(startRecovery(first, fakeActions(), { storage, location: { search: '' } }));
    first.setState({ view: 'detail', detailMedia: movie });
    const { store, actions } = crashAndReload(storage, { recovered: false });
    settingsArrive(store);
    expect(actions.openDetail).not.toHaveBeenCalled();
    expect(actions.showToast).not.toHaveBeenCalled();
  });

  it('puts the scroll of the list back once the list is tall enough', () => {
    vi.useFakeTimers();
    const storage = memoryStorage();
    const first = createMainStore();
    stops.push(startRecovery(first, fakeActions(), { storage, location: { search: '' } }));
    first.setState({ view: 'browse', browseState: { title: 'Movies', parentId: 'lib-movies', items: [] } });
    const list = document.createElement('div');
    list.className = 'browse-page other';
    document.body.appendChild(list);
    list.scrollTop = 640;
    list.dispatchEvent(new Event('scroll'));
    list.remove();

    const { store } = crashAndReload(storage);
    store.setState({ view: 'browse' });
    settingsArrive(store);
    const again = document.createElement('div');
    again.className = 'browse-page';
    document.body.appendChild(again);
    Object.defineProperty(again, 'clientHeight', { value: 400, configurable: true });
    Object.defineProperty(again, 'scrollHeight', { value: 500, configurable: true });
    vi.advanceTimersByTime(300);
    expect(again.scrollTop).toBe(0);
    Object.defineProperty(again, 'scrollHeight', { value: 2000, configurable: true });
    vi.advanceTimersByTime(200);
    expect(again.scrollTop).toBe(640);
  });
});
