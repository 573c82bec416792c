import { afterEach, describe, expect, it } from 'vitest';
import * as api from './commands.js';
import { defaultUiSettings } from '../texts.js';

// A fake shell: the same global name the shell injects, recording calls.
function installFakeBridge(answer = () => ({ ok: true, message: 'fake', data: null })) {
  const calls = [];
  window.__VELT_INTERNALS__ = {
    invoke: (...args) => {
      calls.push(args);
      return Promise.resolve(answer(...args));
    },
  };
  return calls;
}

afterEach(() => {
  delete window.__VELT_INTERNALS__;
  delete window.__VELT__;
});

const DESKTOP = 'Tavrin desktop bridge is not available.';

// [wrapper, argument, expected answer without a bridge] — a string in
// `rejects` is the rejection message.
const fallbacks = [
  ['getSettings', undefined, { resolves: defaultUiSettings }],
  ['saveSettings', { a: 1 }, { rejects: DESKTOP }],
  ['selectMpv', undefined, { rejects: DESKTOP }],
  ['loginEmby', { serverUrl: 'x' }, { rejects: DESKTOP }],
  ['testEmbyLogin', {}, { resolves: { ok: false, message: 'Login test bridge is not available.' } }],
  ['getEmbyHome', undefined, { rejects: DESKTOP }],
  ['getEmbyCategories', undefined, { resolves: { ok: false, message: 'Categories bridge is not available.' } }],
  ['enrichTmdbImages', { items: [] }, { resolves: { ok: false, message: 'TMDB bridge is not available.' } }],
  ['enrichTmdbTrendAssets', { items: [] }, { resolves: { ok: false, message: 'TMDB bridge is not available.' } }],
  ['getEmbyLibraryItems', {}, { rejects: DESKTOP }],
  ['getEmbyDetail', {}, { rejects: DESKTOP }],
  ['searchEmby', {}, { rejects: DESKTOP }],
  ['getDefaultPlaylists', undefined, { rejects: DESKTOP }],
  ['playExternal', {}, { rejects: DESKTOP }],
  ['openPlayerWindow', {}, { rejects: DESKTOP }],
  ['playerGetPayload', undefined, { resolves: null }],
  ['playerSwitchMedia', {}, { resolves: { ok: false, message: 'Player switch is not available.' } }],
  ['playerWindowControl', { action: 'pin' }, { resolves: { ok: true, message: '' } }],
  ['reportPlayback', {}, { resolves: { ok: true, message: '' } }],
  ['playerMpvControl', {}, { resolves: { ok: false, message: 'mpv IPC is not available.' } }],
  ['mainWindowControl', { action: 'close' }, { resolves: { ok: true, message: '' } }],
  ['setFavorite', {}, { rejects: DESKTOP }],
  ['addToWatchlist', {}, { rejects: DESKTOP }],
  ['clearResume', {}, { rejects: DESKTOP }],
  ['setPlayedState', {}, { resolves: { ok: false, message: 'Played-state bridge is not available.' } }],
  ['probeServerStats', {}, { rejects: DESKTOP }],
  ['fetchIconLibrary', {}, { rejects: DESKTOP }],
  ['checkTmdbConnection', undefined, { resolves: { ok: false, message: 'TMDB bridge is not available.' } }],
  ['getTraktCalendar', undefined, { rejects: DESKTOP }],
  ['openTraktAuth', undefined, { rejects: DESKTOP }],
  ['completeTraktAuth', { code: 'c' }, { rejects: 'Velt bridge is not available.' }],
  ['openLogDirectory', undefined, { resolves: { ok: false, message: 'Log directory is not available.' } }],
  ['searchEmbyAggregated', {}, { resolves: { ok: false, message: 'Aggregation bridge is not available.' } }],
  ['getAggregatedContinueWatching', undefined, { resolves: { ok: false, message: 'Aggregation bridge is not available.' } }],
  ['getAggregatedFavorites', undefined, { resolves: { ok: false, message: 'Aggregation bridge is not available.' } }],
  ['getAggregatedResourceCandidates', {}, { resolves: { ok: false, message: 'Aggregation bridge is not available.' } }],
  ['fetchDanmaku', {}, { resolves: { ok: false, message: 'Danmaku bridge is not available.' } }],
];

// [wrapper, argument, command, argument object sent (undefined: none)]
const calls = [
  ['getSettings', undefined, 'get_settings', undefined],
  ['saveSettings', { themeMode: 'light' }, 'save_settings', { payload: { themeMode: 'light' } }],
  ['selectMpv', undefined, 'select_mpv', undefined],
  ['getEmbyHome', undefined, 'get_emby_home', undefined],
  ['getEmbyCategories', undefined, 'get_emby_categories', undefined],
  ['getEmbyLibraryItems', { parentId: 'p' }, 'get_emby_library_items', { payload: { parentId: 'p' } }],
  ['playerGetPayload', undefined, 'player_get_payload', undefined],
  ['mainWindowControl', { action: 'maximize' }, 'main_window_control', { payload: { action: 'maximize' } }],
  ['checkTmdbConnection', undefined, 'check_tmdb_connection', { payload: {} }],
  ['checkTmdbConnection', { apiKey: 'k' }, 'check_tmdb_connection', { payload: { apiKey: 'k' } }],
  ['openTraktAuth', undefined, 'open_trakt_auth', { payload: {} }],
  ['completeTraktAuth', { code: 'c' }, 'complete_trakt_auth', { payload: { code: 'c' } }],
  ['getAggregatedFavorites', undefined, 'get_aggregated_favorites', undefined],
  ['fetchDanmaku', { url: 'u', media: null }, 'fetch_danmaku', { payload: { url: 'u', media: null } }],
];

describe('command wrappers without a shell', () => {
  it.each(fallbacks)('%s answers its fixed value', async (name, argument, expected) => {
    const promise = api[name](argument);
    if (expected.rejects) await expect(promise).rejects.toThrow(expected.rejects);
    else expect(await promise).toEqual(expected.resolves);
  });

  it('covers every wrapper of the layer', () => {
    expect(fallbacks).toHaveLength(37);
  });

  it('invokeCommand fails with the bridge message', async () => {
    await expect(api.invokeCommand('get_settings')).rejects.toThrow('Velt bridge is not available.');
  });

  it('hands out a copy of the defaults, not the shared object', async () => {
    const settings = await api.getSettings();
    settings.watchlistIds.push('x');
    expect(defaultUiSettings.watchlistIds).toEqual([]);
    expect('searchHistory' in settings).toBe(false);
  });
});

describe('command wrappers with a shell', () => {
  it.each(calls)('%s sends %s', async (name, argument, command, sent) => {
    const recorded = installFakeBridge();
    await api[name](argument);
    expect(recorded).toEqual([sent === undefined ? [command] : [command, sent]]);
  });

  it('counts the global page API object as a bridge too', async () => {
    const recorded = [];
    window.__VELT__ = { core: { invoke: (...args) => (recorded.push(args), Promise.resolve('done')) } };
    expect(await api.selectMpv()).toBe('done');
    expect(recorded).toEqual([['select_mpv']]);
  });

  it('passes a native rejection through as its bare text', async () => {
    window.__VELT_INTERNALS__ = { invoke: () => Promise.reject('missing field `serverUrl`') };
    await expect(api.loginEmby({})).rejects.toBe('missing field `serverUrl`');
  });
});

describe('loadCategoryRows', () => {
  it('answers an empty list of rows for no categories', async () => {
    installFakeBridge();
    expect(await api.loadCategoryRows({ categories: [] })).toEqual({ ok: true, message: 'Rows loaded.', data: [] });
  });

  it('takes three categories by default and keeps a failed row empty', async () => {
    const recorded = installFakeBridge((command, args) =>
      args.payload.parentId === 'b'
        ? { ok: false, message: 'HTTP 500' }
        : { ok: true, message: '', data: { items: [{ id: `${args.payload.parentId}-1` }] } },
    );
    const categories = ['a', 'b', 'c', 'd'].map((id) => ({ id, name: id.toUpperCase() }));
    const answer = await api.loadCategoryRows({ categories, startIndex: 0, limit: 0 });
    expect(answer.data).toEqual([
      { id: 'a', title: 'A >', items: [{ id: 'a-1' }] },
      { id: 'b', title: 'B >', items: [] },
      { id: 'c', title: 'C >', items: [{ id: 'c-1' }] },
    ]);
    expect(recorded[0]).toEqual([
      'get_emby_library_items',
      { payload: { parentId: 'a', startIndex: 0, limit: 12, includeItemTypes: 'Movie,Series' } },
    ]);
  });

  it('starts at startIndex', async () => {
    installFakeBridge(() => ({ ok: true, message: '', data: { items: [] } }));
    const categories = ['a', 'b', 'c'].map((id) => ({ id, name: id }));
    const answer = await api.loadCategoryRows({ categories, startIndex: 2, limit: 5 });
    expect(answer.data.map((row) => row.id)).toEqual(['c']);
  });

  it('rejects without a bridge', async () => {
    await expect(api.loadCategoryRows({ categories: [{ id: 'a', name: 'A' }] })).rejects.toThrow(DESKTOP);
  });
});
