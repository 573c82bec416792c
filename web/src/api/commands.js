// The command layer: one thin wrapper per program command. Each wrapper
// calls the native side when the shell's bridge is present and otherwise
// answers a fixed value, so pages also run in a plain browser.
import { hasHostBridge, hostInvoke, hostListen } from './bridge.js';
import { defaultUiSettings } from '../texts.js';

export const NO_VELT_BRIDGE = 'Velt bridge is not available.';
export const NO_DESKTOP_BRIDGE = 'Tavrin desktop bridge is not available.';

// Every program command takes its argument object under the one name
// `payload`; a command without argument gets no argument object at all.
export function invokeCommand(command, argument) {
  if (!hasHostBridge()) return Promise.reject(new Error(NO_VELT_BRIDGE));
  return argument === undefined ? hostInvoke(command) : hostInvoke(command, { payload: argument });
}

const failed = (message) => ({ ok: false, message });
const succeeded = () => ({ ok: true, message: '' });

// fallback: a function answering the no-bridge value (resolved), or
// undefined for wrappers that reject without a bridge.
function command(name, fallback) {
  return (argument) => {
    if (hasHostBridge()) return invokeCommand(name, argument);
    if (fallback === undefined) return Promise.reject(new Error(NO_DESKTOP_BRIDGE));
    return Promise.resolve(fallback());
  };
}

const noArgument = (wrapper) => () => wrapper(undefined);

export const getSettings = noArgument(command('get_settings', () => structuredClone(defaultUiSettings)));
export const saveSettings = command('save_settings');
export const selectMpv = noArgument(command('select_mpv'));
export const loginEmby = command('login_emby');
export const testEmbyLogin = command('test_emby_login', () => failed('Login test bridge is not available.'));
export const getEmbyHome = noArgument(command('get_emby_home'));
export const getEmbyCategories = noArgument(
  command('get_emby_categories', () => failed('Categories bridge is not available.')),
);
export const enrichTmdbImages = command('enrich_tmdb_images', () => failed('TMDB bridge is not available.'));
export const enrichTmdbTrendAssets = command('enrich_tmdb_trend_assets', () => failed('TMDB bridge is not available.'));
export const getEmbyLibraryItems = command('get_emby_library_items');
export const getEmbyDetail = command('get_emby_detail');
export const searchEmby = command('search_emby');
export const getDefaultPlaylists = noArgument(command('get_default_playlists'));
export const playExternal = command('play_external');
export const openPlayerWindow = command('open_player_window');
export const playerGetPayload = noArgument(command('player_get_payload', () => null));
export const playerSwitchMedia = command('player_switch_media', () => failed('Player switch is not available.'));
export const playerWindowControl = command('player_window_control', succeeded);
export const reportPlayback = command('report_playback', succeeded);
export const playerMpvControl = command('player_mpv_control', () => failed('mpv IPC is not available.'));
export const mainWindowControl = command('main_window_control', succeeded);
export const setFavorite = command('set_favorite');
export const addToWatchlist = command('add_to_watchlist');
export const clearResume = command('clear_resume');
export const setPlayedState = command('set_played_state', () => failed('Played-state bridge is not available.'));
export const probeServerStats = command('probe_server_stats');
export const fetchIconLibrary = command('fetch_icon_library');

const checkTmdb = command('check_tmdb_connection', () => failed('TMDB bridge is not available.'));
export const checkTmdbConnection = (argument) => checkTmdb(argument === undefined ? {} : argument);

export const getTraktCalendar = noArgument(command('get_trakt_calendar'));

const openTrakt = command('open_trakt_auth');
export const openTraktAuth = () => openTrakt({});

// Unlike its neighbours this one has no fallback of its own: without a
// bridge it fails the way invokeCommand does.
export const completeTraktAuth = (argument) => invokeCommand('complete_trakt_auth', argument);

export const openLogDirectory = noArgument(command('open_log_directory', () => failed('Log directory is not available.')));

const aggregationMissing = () => failed('Aggregation bridge is not available.');
export const searchEmbyAggregated = command('search_emby_aggregated', aggregationMissing);
export const getAggregatedContinueWatching = noArgument(command('get_aggregated_continue_watching', aggregationMissing));
export const getAggregatedFavorites = noArgument(command('get_aggregated_favorites', aggregationMissing));
export const getAggregatedResourceCandidates = command('get_aggregated_resource_candidates', aggregationMissing);
export const fetchDanmaku = command('fetch_danmaku', () => failed('Danmaku bridge is not available.'));

// Library rows for a slice of categories. A failed row is an empty row;
// only a rejected call (no bridge) rejects the whole.
export async function loadCategoryRows({ categories = [], startIndex, limit } = {}) {
  const start = startIndex || 0;
  const count = limit || 3;
  const taken = (Array.isArray(categories) ? categories : []).slice(start, start + count);
  const rows = await Promise.all(
    taken.map(async (category) => {
      const answer = await getEmbyLibraryItems({
        parentId: category.id,
        startIndex: 0,
        limit: 12,
        includeItemTypes: 'Movie,Series',
      });
      const items = answer && answer.ok && answer.data && Array.isArray(answer.data.items) ? answer.data.items : [];
      return { id: category.id, title: `${category.name} >`, items };
    }),
  );
  return { ok: true, message: 'Rows loaded.', data: rows };
}

// Event subscriptions of the main window; each resolves with an unlisten
// function.
export function onPlaybackUpdated(handler) {
  return hostListen('playback-updated', (event) => handler(event.payload));
}

export function onDeepLink(handler) {
  return hostListen('deep-link', (event) => handler(Array.isArray(event.payload) ? event.payload : []));
}
