import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushPromises, installFakeBridge, serverProfile } from '../test/fakeBridge.js';
import { createMainStore } from './mainState.js';
import { PLAYER_SETTINGS_KEYS, createMainActions } from './loaders.js';
import { uiTexts } from '../texts.js';
import { fakeWindowTimers } from '../test/fakeTimers.js';

const ok = (data, message = '') => ({ ok: true, message, data });
const failed = (message) => ({ ok: false, message });

const movie = (id, extra = {}) => ({ id, title: `片${id}`, mediaType: 'movie', backdrops: [], ...extra });
const home = (extra = {}) => ({
  categories: [],
  continueWatching: [],
  latest: [],
  rows: [],
  carousel: [movie('hero')],
  trends: [],
  hero: movie('hero'),
  ...extra,
});

const twoServers = () => ({
  servers: [
    serverProfile(),
    serverProfile({
      id: 'srv-2',
      name: 'Far Emby',
      accessToken: 'token-2',
      userId: 'user-2',
      username: 'bob',
      activeLineId: 'l2a',
      lines: [
        { id: 'l2a', name: '主线路', url: 'http://127.0.0.1:9001' },
        { id: 'l2b', name: '备用', url: 'http://127.0.0.1:9002' },
      ],
    }),
  ],
  activeServerId: 'srv-1',
});

let bridge;
let store;
let actions;
let stop;

beforeEach(() => {
  fakeWindowTimers();
});

afterEach(() => {
  if (stop) stop();
  stop = null;
  if (actions) actions.dispose();
  if (bridge) bridge.uninstall();
  document.body.innerHTML = '';
  vi.useRealTimers();
});

// Starts the actions as MainApp does and lets the start-up calls answer.
async function boot({ settings = {}, handlers = {} } = {}) {
  bridge = installFakeBridge({
    settings,
    handlers: { get_emby_home: () => ok(home()), ...handlers },
  });
  store = createMainStore();
  actions = createMainActions(store);
  stop = actions.start();
  await settle();
  return { bridge, store, actions };
}

async function settle(ms = 0) {
  await flushPromises(20);
  if (ms) await vi.advanceTimersByTimeAsync(ms);
  await flushPromises(20);
}

const state = () => store.getState();

describe('start-up', () => {
  it('without an access token shows the empty home page and loads nothing', async () => {
    await boot();
    expect(bridge.callsOf('get_settings')).toHaveLength(1);
    expect(bridge.callsOf('get_emby_home')).toHaveLength(0);
    expect(state().homeData.hero).toBeNull();
  });

  it('loads in order by the fetched document and subscribes to the events', async () => {
    await boot({
      settings: {
        ...twoServers(),
        watchlistIds: ['w1'],
        traktEnabled: true,
        aggregateContinueWatchingEnabled: true,
        aggregateFavoritesEnabled: true,
      },
      handlers: { get_trakt_calendar: () => ok([{ id: 'c1', title: '剧' }]) },
    });
    const commands = bridge.calls.map((call) => call.command);
    expect(commands[0]).toBe('get_settings');
    expect(commands).toEqual(
      expect.arrayContaining([
        'get_emby_home',
        'get_trakt_calendar',
        'get_aggregated_continue_watching',
        'get_aggregated_favorites',
        'deep_link|get_current',
      ]),
    );
    expect(store.refs.activeServerId).toBe('srv-1');
    expect([...state().watchSet]).toEqual(['w1']);
    expect(state().calendarItems).toHaveLength(1);
    expect(bridge.listenerCount('playback-updated')).toBe(1);
    expect(bridge.listenerCount('deep-link')).toBe(1);
    expect(bridge.listenerCount('deep-link://new-url')).toBe(1);
    stop();
    stop = null;
    expect(bridge.listenerCount('playback-updated')).toBe(0);
    expect(bridge.listenerCount('deep-link')).toBe(0);
  });

  it('re-reads the settings after playback-updated, so keys the player wrote reach the page', async () => {
    await boot({ settings: twoServers() });
    bridge.settings = { ...bridge.settings, lastAudioTrackId: '7', watchlistIds: ['x'] };
    bridge.emit('playback-updated', { kind: 'stopped', itemId: 'm1' });
    await settle();
    expect(bridge.callsOf('get_settings')).toHaveLength(2);
    expect(bridge.callsOf('get_emby_home')).toHaveLength(2);
    expect(state().settings.lastAudioTrackId).toBe('7');
    expect(store.refs.settings.lastAudioTrackId).toBe('7');
    expect([...state().watchSet]).toEqual(['x']);
  });
});

describe('a settings file the native side could not use', () => {
  const kept = '/home/u/.local/share/Tavrin/tavrin-config.json.invalid';
  const told = `设置文件无法读取，原文件已保留为 ${kept}`;

  // get_settings names the kept copy in its first answer after keeping it.
  function noticeOnce() {
    let first = true;
    return (_payload, fake) => {
      const doc = structuredClone(fake.settings);
      if (first) doc.settingsFileKeptAs = kept;
      first = false;
      return doc;
    };
  }

  it('is told once in a toast long enough to read its path, and is no setting', async () => {
    await boot({ handlers: { get_settings: noticeOnce() } });
    expect(state().toast).toEqual({ tone: 'error', message: told });
    expect('settingsFileKeptAs' in state().settings).toBe(false);
    expect('settingsFileKeptAs' in store.refs.settings).toBe(false);
    await settle(2300);
    expect(state().toast.message).toBe(told);
    await settle(9000 - 2300);
    expect(state().toast.message).toBe('');

    bridge.emit('playback-updated', { kind: 'stopped', itemId: 'm1' });
    await settle();
    expect(bridge.callsOf('get_settings')).toHaveLength(2);
    expect(state().toast.message).toBe('');
  });

  it('is told when a re-read brings it, and the home load beside it does not clear it', async () => {
    await boot({ settings: twoServers() });
    bridge.handlers.get_settings = noticeOnce();
    bridge.emit('playback-updated', { kind: 'stopped', itemId: 'm1' });
    await settle();
    expect(bridge.callsOf('get_emby_home')).toHaveLength(2);
    expect(state().toast.message).toBe(told);
    expect('settingsFileKeptAs' in state().settings).toBe(false);
    actions.showToast('error', 'Emby is down.');
    expect(state().toast.message).toBe('Emby is down.');
  });
});

describe('view switching', () => {
  it('two switches within 160 ms end on the later target; the current view changes nothing', async () => {
    await boot();
    store.setState({ pickerOpen: true });
    actions.switchView('home');
    expect(state().pickerOpen).toBe(true);
    expect(state().leaving).toBe(false);
    actions.switchView('playlists');
    expect(state().leaving).toBe(true);
    expect(state().pickerOpen).toBe(false);
    await settle(100);
    actions.switchView('search');
    await settle(60);
    expect(state().view).toBe('playlists');
    await settle(100);
    expect(state().view).toBe('search');
    expect(state().leaving).toBe(false);
  });

  it('reloads the home page on every return to it', async () => {
    await boot({ settings: twoServers() });
    actions.switchView('playlists');
    await settle(160);
    actions.switchView('home');
    await settle(160);
    expect(bridge.callsOf('get_emby_home')).toHaveLength(2);
    expect(bridge.callsOf('get_default_playlists')).toHaveLength(1);
  });

  it('back from a zone-2 listing restores zone 2 and its scroll offset', async () => {
    await boot({ settings: twoServers(), handlers: { get_emby_library_items: () => ok({ items: [], total: 0 }) } });
    document.body.innerHTML = '<div class="zone-three"></div>';
    document.querySelector('.zone-three').scrollTop = 420;
    actions.openCategory({ id: 'cat', name: '电影' });
    await settle(160);
    expect(state().view).toBe('browse');
    document.body.innerHTML = '<div class="zone-three"></div>';
    store.setState({ homeZone: 0 });
    actions.backFromBrowse();
    await settle(160);
    await settle(50);
    expect(state().view).toBe('home');
    expect(state().homeZone).toBe(2);
    expect(document.querySelector('.zone-three').scrollTop).toBe(420);
  });

  it('the detail page keeps a scroll made once it shows, and a title opened from it starts at the top', async () => {
    await boot({ handlers: { get_emby_detail: () => failed('x') } });
    await actions.openDetail(movie('a'));
    await settle(160);
    expect(state().view).toBe('detail');
    document.body.innerHTML = '<div class="detail-page"></div>';
    document.querySelector('.detail-page').scrollTop = 300;
    // Well past the frames after the switch.
    await settle(500);
    expect(document.querySelector('.detail-page').scrollTop).toBe(300);
    await actions.openDetail(movie('b'));
    expect(document.querySelector('.detail-page').scrollTop).toBe(0);
  });

  it('back from the detail page goes by its return view', async () => {
    await boot({ handlers: { get_emby_detail: () => failed('x') } });
    const cases = [
      ['search', 0, 'search', 0],
      ['playlists', 0, 'playlists', 0],
      ['home', 1, 'home', 1],
      ['detail', 2, 'home', 2],
    ];
    for (const [returnView, zone, view, expectedZone] of cases) {
      await actions.openDetail(movie('a'), '', '', returnView, zone);
      await settle(160);
      actions.backFromDetail();
      await settle(160);
      expect([state().view, state().homeZone]).toEqual([view, expectedZone]);
    }
  });
});

describe('toast', () => {
  it('clears 2200 ms after the last message', async () => {
    await boot();
    actions.showToast('error', 'one');
    await settle(2000);
    actions.showToast('error', 'two');
    await settle(2000);
    expect(state().toast).toEqual({ tone: 'error', message: 'two' });
    await settle(200);
    expect(state().toast).toEqual({ tone: 'idle', message: '' });
  });
});

describe('home loader', () => {
  it('an overtaken load leaves no trace, and a switch of server overtakes too', async () => {
    await boot({ settings: twoServers() });
    const gate = bridge.hold('get_emby_home');
    actions.loadHome();
    actions.loadHome();
    await settle();
    gate.release(1, ok(home({ carousel: [movie('new')], hero: movie('new') })));
    await settle();
    gate.release(0, ok(home({ carousel: [movie('old')], hero: movie('old'), rows: [] })));
    await settle();
    expect(state().homeData.hero.id).toBe('new');
    expect(state().homeLoading).toBe(false);

    actions.loadHome();
    await settle();
    const switching = actions.switchServer('srv-2');
    await settle();
    gate.release(2, ok(home({ carousel: [movie('srv1')], hero: movie('srv1') })));
    await settle();
    gate.release(3, ok(home({ carousel: [movie('srv2')], hero: movie('srv2') })));
    await switching;
    await settle();
    expect(state().homeData.hero.id).toBe('srv2');
  });

  it('a failed load empties the home page and shows the message', async () => {
    await boot({ settings: twoServers(), handlers: { get_emby_home: () => failed('Emby is down.') } });
    expect(state().homeData.hero).toBeNull();
    expect(state().toast).toEqual({ tone: 'error', message: 'Emby is down.' });
    expect(state().homeLoading).toBe(false);
  });

  it('a rejected load shows its text, else that the load failed', async () => {
    await boot({
      settings: twoServers(),
      handlers: {
        // The shell rejects with the bare error text, here an empty one.
        get_emby_home: () => Promise.reject(''),
      },
    });
    expect(state().toast.message).toBe(uiTexts.home.loadFailed);
    expect(state().homeFailure).toEqual({ message: '' });
  });

  it('fills empty rows lazily and asks for an always-empty category only once per load', async () => {
    const categories = Array.from({ length: 6 }, (_, i) => ({ id: `c${i}`, name: `类${i}`, type: '', image: '' }));
    await boot({
      settings: twoServers(),
      handlers: {
        get_emby_home: () => ok(home({ categories })),
        get_emby_library_items: ({ parentId }) =>
          ok({ items: parentId === 'c1' ? [movie('in-c1')] : [], total: parentId === 'c1' ? 1 : 0 }),
      },
    });
    expect(state().libraryRows.map((row) => row.title)).toEqual(categories.map((c) => `${c.name} >`));
    expect(bridge.callsOf('get_emby_library_items')).toHaveLength(0);
    await settle(700);
    expect(bridge.callsOf('get_emby_library_items')).toHaveLength(4);
    await settle(220 * 100);
    const asked = bridge.callsOf('get_emby_library_items').map((payload) => payload.parentId);
    expect(asked.sort()).toEqual(categories.map((c) => c.id).sort());
    expect(state().libraryRows.find((row) => row.id === 'c1').items).toHaveLength(1);
    expect(bridge.callsOf('get_emby_library_items')[0]).toEqual({
      parentId: 'c0',
      startIndex: 0,
      limit: 12,
      includeItemTypes: 'Movie,Series',
    });
  });

  it('applies the categories answer and enriches carousel and the first five trends of each kind', async () => {
    const trends = [
      ...Array.from({ length: 7 }, (_, i) => movie(`tv${i}`, { mediaType: 'tv' })),
      ...Array.from({ length: 2 }, (_, i) => movie(`mv${i}`)),
      movie('ep', { mediaType: 'episode' }),
    ];
    await boot({
      settings: { ...twoServers(), carouselTmdbBackdrop: true },
      handlers: {
        get_emby_home: () => ok(home({ trends, carousel: [movie('hero'), movie('b')], hero: movie('hero') })),
        get_emby_categories: () => ok([{ id: 'k', name: '新类', type: '', image: '' }]),
        enrich_tmdb_images: ({ items }) => ok(items.map((item) => ({ ...item, titleLogo: 'logo' }))),
        enrich_tmdb_trend_assets: ({ items }) => ok(items.map((item) => ({ ...item, titleLogo: 'tl' }))),
      },
    });
    expect(state().homeData.categories).toEqual([{ id: 'k', name: '新类', type: '', image: '' }]);
    expect(state().libraryRows.map((row) => row.id)).toEqual(['k']);
    expect(state().homeData.hero.titleLogo).toBe('logo');
    expect(state().homeData.carousel.every((item) => item.titleLogo === 'logo')).toBe(true);
    const sent = bridge.callsOf('enrich_tmdb_trend_assets')[0].items.map((item) => item.id);
    expect(sent).toEqual(['mv0', 'mv1', 'ep', 'tv0', 'tv1', 'tv2', 'tv3', 'tv4']);
    expect(state().homeData.trends.filter((item) => item.titleLogo === 'tl')).toHaveLength(8);
  });
});

describe('search', () => {
  it('keeps five entries, newest first, without repeats, and saves only the history', async () => {
    await boot({ settings: { searchHistory: ['b', 'a'] } });
    // The player window writes a key after the page read its copy.
    bridge.settings = { ...bridge.settings, lastPlayerVolume: 33 };
    for (const text of ['c', 'd', 'e', 'f', ' a ']) {
      await actions.runSearch(text);
    }
    await settle(160);
    expect(state().settings.searchHistory).toEqual(['a', 'f', 'e', 'd', 'c']);
    expect(state().query).toBe('a');
    const saves = bridge.callsOf('save_settings');
    expect(saves.every((payload) => Object.keys(payload).join() === 'searchHistory')).toBe(true);
    expect(bridge.settings.lastPlayerVolume).toBe(33);
    expect(bridge.callsOf('search_emby').at(-1)).toEqual({ query: 'a', startIndex: 0, limit: 120 });
    expect(state().view).toBe('search');
  });

  it('uses the aggregated search when enabled and shows a failure', async () => {
    await boot({
      settings: { aggregateSearchEnabled: true },
      handlers: { search_emby_aggregated: () => failed('No servers.') },
    });
    store.setState({ query: '  山 ' });
    await actions.runSearch();
    expect(bridge.callsOf('search_emby_aggregated')).toEqual([{ query: '山', limit: 60 }]);
    expect(state().searchGroups).toEqual([]);
    expect(state().toast).toEqual({ tone: 'error', message: 'No servers.' });
  });

  it('deletes and clears history entries with partial saves; an empty query does nothing', async () => {
    await boot({ settings: { searchHistory: ['a', 'b', 'c'] } });
    actions.deleteSearchHistory('b');
    await settle();
    expect(bridge.settings.searchHistory).toEqual(['a', 'c']);
    actions.clearSearchHistory();
    await settle();
    expect(bridge.settings.searchHistory).toEqual([]);
    await actions.runSearch('   ');
    expect(bridge.callsOf('search_emby')).toHaveLength(0);
  });
});

describe('server switch', () => {
  it('resets at once, saves only the server keys and reloads for the new server', async () => {
    await boot({ settings: { ...twoServers(), skipMarkers: {} } });
    store.setState({ favoriteOverrides: { a: true }, detail: { media: movie('a') }, detailMedia: movie('a') });
    // A key the player window wrote after the page read its copy.
    bridge.settings = { ...bridge.settings, skipMarkers: { 'media:1': { intro: 5 } } };
    actions.switchView('playlists');
    const done = actions.switchServer('srv-2', 'l2b');
    expect(state().homeLoading).toBe(true);
    expect(state().leaving).toBe(false);
    expect(state().detail).toBeNull();
    expect(state().view).toBe('home');
    await done;
    await settle();
    const [patch] = bridge.callsOf('save_settings');
    expect(Object.keys(patch).sort()).toEqual(
      ['activeServerId', 'embyAccessToken', 'embyServerUrl', 'embyUserId', 'embyUsername', 'servers'].sort(),
    );
    expect(patch).toMatchObject({
      activeServerId: 'srv-2',
      embyServerUrl: 'http://127.0.0.1:9002',
      embyUsername: 'bob',
      embyAccessToken: 'token-2',
    });
    expect(patch.servers[1].activeLineId).toBe('l2b');
    expect(bridge.settings.skipMarkers).toEqual({ 'media:1': { intro: 5 } });
    expect(store.refs.activeServerId).toBe('srv-2');
    expect(state().favoriteOverrides).toEqual({});
    expect(bridge.callsOf('get_emby_home')).toHaveLength(2);
    await settle(200);
    expect(state().view).toBe('home');
  });

  it('a failed save clears home loading and shows the error', async () => {
    await boot({
      settings: twoServers(),
      handlers: {
        save_settings: () => {
          throw new Error('disk full');
        },
      },
    });
    await actions.switchServer('srv-2');
    expect(state().homeLoading).toBe(false);
    expect(state().toast).toEqual({ tone: 'error', message: 'disk full' });
    expect(bridge.callsOf('get_emby_home')).toHaveLength(1);
  });

  it('applySettingsChange saves only the changed server keys and passes a failure back', async () => {
    await boot({ settings: twoServers() });
    bridge.settings = { ...bridge.settings, lastPlayerVolume: 12 };
    const doc = { ...state().settings, servers: [serverProfile({ name: '改名' })], lastPlayerVolume: 80 };
    const saved = await actions.applySettingsChange(doc);
    expect(bridge.callsOf('save_settings')).toEqual([{ servers: doc.servers }]);
    expect(saved.lastPlayerVolume).toBe(12);
    expect(state().settings.servers[0].name).toBe('改名');
    expect(bridge.callsOf('get_emby_home')).toHaveLength(2);
    bridge.handlers.save_settings = () => {
      throw new Error('denied');
    };
    await expect(actions.applySettingsChange(doc)).rejects.toBe('denied');
  });

  it('removing the active server takes its library off the home page', async () => {
    await boot({ settings: twoServers() });
    expect(state().homeData.hero).not.toBeNull();
    const doc = { ...state().settings, servers: [], activeServerId: '', embyAccessToken: '', embyServerUrl: '' };
    await actions.applySettingsChange(doc);
    expect(bridge.settings.activeServerId).toBe('');
    expect(state().homeData.hero).toBeNull();
    expect(state().libraryRows).toEqual([]);
  });
});

describe('deep links', () => {
  const address = 'tavrin://oauth/trakt?code=abc&state=s1';

  it('exchanges a code once, with its state, however many roads bring it', async () => {
    await boot({
      handlers: {
        'deep_link|get_current': () => [address, 'https://example.com/?code=x', 'tavrin://oauth/trakt?state=only'],
        complete_trakt_auth: () => ok({ ...bridge.settings, traktAccessToken: 't' }, 'Trakt linked.'),
        get_trakt_calendar: () => ok([]),
      },
    });
    bridge.emit('deep-link', [address]);
    bridge.emit('deep-link://new-url', [address]);
    await settle();
    expect(bridge.callsOf('complete_trakt_auth')).toEqual([{ code: 'abc', state: 's1' }]);
    expect(state().settings.traktAccessToken).toBe('t');
    expect(state().toast).toEqual({ tone: 'ok', message: 'Trakt linked.' });
    expect(state().traktNotice).toMatchObject({ ok: true, message: 'Trakt linked.' });
    expect(bridge.callsOf('get_trakt_calendar')).toHaveLength(1);
  });

  it('reports a refused exchange', async () => {
    await boot({ handlers: { complete_trakt_auth: () => failed('Trakt auth state mismatch.') } });
    await actions.handleDeepLink('tavrin://oauth/trakt?code=zz');
    expect(bridge.callsOf('complete_trakt_auth')).toEqual([{ code: 'zz', state: '' }]);
    expect(state().traktNotice).toMatchObject({ ok: false, message: 'Trakt auth state mismatch.' });
    expect(state().toast.tone).toBe('error');
  });
});

describe('page loaders keep only the newest answer', () => {
  const detailOf = (id, extra = {}) => ({
    media: movie(id),
    resources: [{ resourceId: `r-${id}`, mediaSourceId: `ms-${id}` }],
    cast: [],
    seasons: [],
    episodes: [],
    collection: [],
    similar: [],
    artImages: [],
    ...extra,
  });

  it('detail: a slow answer for the previous title never replaces the page', async () => {
    await boot();
    const gate = bridge.hold('get_emby_detail');
    actions.openDetail(movie('a'));
    actions.openDetail(movie('b'));
    await settle();
    gate.release(1, ok(detailOf('b')));
    await settle();
    gate.release(0, ok(detailOf('a')));
    await settle();
    expect(state().detail.media.id).toBe('b');
    expect(state().selectedResourceId).toBe('r-b');
  });

  it('season and episode: a late answer of an earlier choice is dropped', async () => {
    await boot({ handlers: { get_emby_detail: () => ok(detailOf('s')) } });
    await actions.openDetail(movie('s', { mediaType: 'tv' }));
    const gate = bridge.hold('get_emby_detail');
    actions.changeSeason('season-1');
    actions.changeEpisode('ep-2');
    await settle();
    gate.release(1, ok(detailOf('s', { episodes: [{ id: 'ep-2' }], resources: [{ resourceId: 'r-ep2' }] })));
    await settle();
    gate.release(0, ok(detailOf('s', { episodes: [{ id: 'ep-1' }] })));
    await settle();
    expect(state().detail.episodes).toEqual([{ id: 'ep-2' }]);
    expect(state().selectedEpisodeId).toBe('ep-2');
    expect(state().selectedResourceId).toBe('r-ep2');
  });

  it('category: the later listing wins', async () => {
    await boot();
    const gate = bridge.hold('get_emby_library_items');
    actions.openCategory({ id: 'c1', name: '一' });
    actions.openCategory({ id: 'c2', name: '二' });
    await settle();
    gate.release(1, ok({ items: [movie('two')], total: 1 }));
    await settle();
    gate.release(0, ok({ items: [movie('one')], total: 1 }));
    await settle();
    expect(state().browseState).toMatchObject({ title: '二', parentId: 'c2', items: [movie('two')], total: 1 });
  });

  it('grouped: the continue groups of an older request are dropped', async () => {
    await boot({ settings: { ...twoServers(), aggregateContinueWatchingEnabled: true } });
    const gate = bridge.hold('get_aggregated_continue_watching');
    actions.openHomeRow({ id: 'continue-watching', title: '继续播放', items: [] });
    actions.openHomeRow({ id: 'continue-watching', title: '继续播放', items: [] });
    await settle();
    const group = (id) => [{ id, serverId: 'srv-1', items: [movie(id)] }];
    gate.release(gate.count - 1, ok(group('new')));
    await settle();
    gate.release(gate.count - 2, ok(group('old')));
    await settle();
    expect(state().groupedState.kind).toBe('continue');
    expect(state().groupedState.groups.map((g) => g.id)).toEqual(['new']);
  });
});

describe('detail opening', () => {
  it('looks a TMDB-only item up by TMDB id, then title, then type', async () => {
    const results = [
      movie('x1', { mediaType: 'tv', title: 'Other' }),
      movie('x2', { title: ' dune ' }),
      movie('x3', { tmdbId: 42 }),
    ];
    await boot({
      handlers: {
        search_emby: () => ok({ items: results, total: 3 }),
        get_emby_detail: ({ id }) => ok({ media: movie(id), resources: [], episodes: [], seasons: [] }),
      },
    });
    await actions.openDetail({ id: 'tmdb-42', title: 'Dune', mediaType: 'movie', tmdbId: '42' });
    expect(state().detailMedia.id).toBe('x3');
    await actions.openDetail({ id: 'tmdb-1', title: 'DUNE', mediaType: 'movie', tmdbId: '1' });
    expect(state().detailMedia.id).toBe('x2');
    await actions.openDetail({ id: 'tmdb-2', title: 'Nope', mediaType: 'tv' });
    expect(state().detailMedia.id).toBe('x1');
    bridge.handlers.search_emby = () => ok({ items: [], total: 0 });
    await actions.openDetail({ id: 'tmdb-3', title: 'Gone', mediaType: 'tv' });
    expect(state().toast.message).toBe(uiTexts.common.sourceUnavailable);
  });

  it('an episode from continue watching opens its series with that season and episode', async () => {
    const series = {
      media: movie('series', { mediaType: 'tv' }),
      resources: [],
      seasons: [
        { id: 's1', seasonNumber: 1 },
        { id: 's2', seasonNumber: 2 },
      ],
      episodes: [{ id: 'e1', episodeNumber: 1 }],
    };
    const seasonTwo = {
      ...series,
      episodes: [
        { id: 'e4', episodeNumber: 4 },
        { id: 'e5', episodeNumber: 5 },
      ],
    };
    await boot({ handlers: { get_emby_detail: ({ seasonId }) => ok(seasonId === 's2' ? seasonTwo : series) } });
    const episode = {
      id: 'e5',
      mediaType: 'episode',
      seriesId: 'series',
      seriesTitle: '剧',
      title: '第五集',
      seasonNumber: 2,
      episodeNumber: 5,
      sourceServerId: 'srv-1',
    };
    const opening = actions.openResumeDetail(episode);
    expect(state().detailMedia).toMatchObject({ id: 'series', mediaType: 'tv', title: '剧' });
    expect(state().detail.seasons).toHaveLength(1);
    await opening;
    expect(bridge.callsOf('get_emby_detail')).toEqual([
      { id: 'series', seasonId: '', episodeId: 'e5', sourceServerId: 'srv-1' },
      { id: 'series', seasonId: 's2', sourceServerId: 'srv-1' },
    ]);
    expect(state().selectedSeasonId).toBe('s2');
    expect(state().selectedEpisodeId).toBe('e5');
  });
});

describe('library changes', () => {
  const fromOtherServer = movie('m', { sourceServerId: 'srv-2', isFavorite: false });

  it('carry the media server so the change lands on its own server', async () => {
    await boot({
      handlers: { set_played_state: () => ok(null), clear_resume: () => ok(null), set_favorite: () => ok(null) },
    });
    store.setState({ detail: { media: fromOtherServer, episodes: [], resources: [] }, detailMedia: fromOtherServer });
    await actions.markPlayed(fromOtherServer, true);
    await actions.clearProgress(fromOtherServer);
    await actions.removeResume(fromOtherServer);
    await actions.toggleFavorite(fromOtherServer);
    expect(bridge.callsOf('set_played_state')).toEqual([{ itemId: 'm', played: true, sourceServerId: 'srv-2' }]);
    expect(bridge.callsOf('clear_resume')).toEqual([
      { itemId: 'm', sourceServerId: 'srv-2' },
      { itemId: 'm', sourceServerId: 'srv-2' },
    ]);
    expect(bridge.callsOf('set_favorite')).toEqual([{ itemId: 'm', favorite: true, sourceServerId: 'srv-2' }]);
  });

  it('a failing favourite shows the old mark again; a failing watch-list toggle restores set and list', async () => {
    await boot({
      settings: { watchlistIds: ['keep'] },
      handlers: { set_favorite: () => failed('nope'), add_to_watchlist: () => failed('no list') },
    });
    await actions.toggleFavorite(fromOtherServer);
    expect(state().favoriteOverrides).toEqual({ m: false });
    expect(state().toast.message).toBe('nope');
    const toggling = actions.toggleWatchlist(fromOtherServer);
    expect([...state().watchSet]).toEqual(['keep', 'm']);
    expect(state().settings.watchlistIds).toEqual(['keep', 'm']);
    await toggling;
    expect([...state().watchSet]).toEqual(['keep']);
    expect(state().settings.watchlistIds).toEqual(['keep']);
    expect(bridge.callsOf('save_settings')).toHaveLength(0);
  });

  it('played up to an episode marks every earlier one and reloads on a failure', async () => {
    const episodes = ['e1', 'e2', 'e3'].map((id) => ({ id, played: false, progress: 0.5, progressTicks: 9 }));
    await boot({
      handlers: {
        set_played_state: ({ itemId }) => (itemId === 'e2' ? failed('e2 failed') : ok(null)),
        get_emby_detail: () => ok({ media: movie('s'), episodes, resources: [] }),
      },
    });
    store.setState({ detail: { media: movie('s'), episodes, resources: [] }, detailMedia: movie('s') });
    await actions.markPlayedToHere({ id: 'e1' });
    expect(bridge.callsOf('set_played_state')).toHaveLength(0);
    const marking = actions.markPlayedToHere({ id: 'e3' });
    expect(state().detail.episodes.map((e) => [e.played, e.progress])).toEqual([
      [true, 1],
      [true, 1],
      [false, 0.5],
    ]);
    await marking;
    await settle();
    expect(bridge.callsOf('set_played_state').map((p) => p.itemId)).toEqual(['e1', 'e2']);
    expect(state().toast.message).toBe('e2 failed');
    expect(bridge.callsOf('get_emby_detail')).toHaveLength(1);
    expect(state().detail.episodes[0].played).toBe(false);
  });
});

describe('playback', () => {
  const held = {
    media: movie('a'),
    resources: [
      { resourceId: 'r1', mediaSourceId: 'ms1' },
      { resourceId: 'r2', mediaSourceId: 'ms2' },
    ],
    episodes: [],
  };

  it('uses the held detail only for its own title and reads the settings afresh', async () => {
    await boot({ handlers: { open_player_window: () => ok(null) } });
    store.setState({ detail: held, detailMedia: held.media, selectedResourceId: 'r2' });
    bridge.settings = { ...bridge.settings, lastAudioTrackId: '3', skipMarkers: { 'media:a': {} } };
    await actions.playMedia(movie('a'));
    await actions.playMedia(movie('other'));
    await actions.playMedia(movie('a'), null, 'ms1');
    const [own, other, chosen] = bridge.callsOf('open_player_window');
    expect(own.resource.resourceId).toBe('r2');
    expect(own.playerSettings.lastAudioTrackId).toBe('3');
    expect(own.playerSettings.skipMarkers).toEqual({ 'media:a': {} });
    expect(Object.keys(own.playerSettings).sort()).toEqual([...PLAYER_SETTINGS_KEYS].sort());
    expect(other.resource).toBeNull();
    expect(other.episodes).toEqual([]);
    expect(chosen.resource.resourceId).toBe('ms1'.replace('ms', 'r'));
    expect(chosen.media.mediaSourceId).toBe('ms1');
  });

  it('an episode of the held series gets the series as parent and the episode list', async () => {
    const series = {
      media: movie('s', { mediaType: 'tv' }),
      resources: [{ resourceId: 'r', mediaSourceId: 'm' }],
      episodes: [{ id: 'e1', mediaType: 'episode', seriesId: 's' }],
    };
    await boot({ handlers: { open_player_window: () => failed('mpv missing') } });
    store.setState({ detail: series, detailMedia: series.media });
    await actions.playMedia(series.episodes[0]);
    const [payload] = bridge.callsOf('open_player_window');
    expect(payload.parentMedia.id).toBe('s');
    expect(payload.episodes).toHaveLength(1);
    expect(payload.resource.resourceId).toBe('r');
    expect(state().toast).toEqual({ tone: 'error', message: 'mpv missing' });
  });

  it('the resource picker falls back to the detail resources', async () => {
    await boot({
      settings: twoServers(),
      handlers: { get_aggregated_resource_candidates: () => ok([]) },
    });
    store.setState({ detail: held, detailMedia: held.media });
    await actions.openResourcePicker(held.media);
    expect(state().pickerOpen).toBe(true);
    expect(state().resourceCandidates.map((c) => [c.id, c.serverId, c.serverName])).toEqual([
      ['a::r1', 'srv-1', 'Home Emby'],
      ['a::r2', 'srv-1', 'Home Emby'],
    ]);
  });
});

describe('orderGroupsByServer', () => {
  it('follows the stored servers and fills the active server from continue watching', async () => {
    await boot({ settings: twoServers() });
    store.setState({ homeData: home({ continueWatching: [movie('cw')] }) });
    const groups = actions.orderGroupsByServer([
      { id: 'g2', serverId: 'srv-2', title: '', serverName: '', serverIcon: '', items: [movie('far')] },
      { id: '', serverId: 'srv-1', items: [] },
      { id: 'gx', serverId: 'gone', items: [movie('x')] },
    ]);
    expect(groups.map((g) => [g.id, g.title, g.serverName, g.items.map((i) => i.id)])).toEqual([
      ['resume-srv-1', 'Home Emby', 'Home Emby', ['cw']],
      ['g2', 'Far Emby', 'Far Emby', ['far']],
    ]);
    expect(groups[0].items[0]).toMatchObject({ sourceServerId: 'srv-1', sourceServerName: 'Home Emby' });
  });
});
