// The servers: the switch from the top bar or the servers page, the
// page's saves, and the commands the page sends about one server (probes,
// login tests, the login itself, icon libraries).
import * as api from '../../api/commands.js';
import { emptyHomeData, uiTexts } from '../../texts.js';
import { initialBrowseState, initialGroupedState, watchSetOf } from '../mainState.js';
import { SERVER_PAGE_KEYS, changedKeys, errorText, listOf } from '../loaderSupport.js';
import { loadHome, resetHomeData } from './home.js';
import { loadAggregatedContinue, loadAggregatedFavorites } from './lists.js';
import { setSettings } from './settingsDoc.js';
import { errorToast } from './toast.js';
import { cancelViewSwitch } from './views.js';

export async function switchServer(s, serverId, lineId) {
  const { refs } = s;
  // Every answer still on its way belongs to the old server: the home
  // load, the row fill and the page loaders drop theirs.
  refs.homeGeneration += 1;
  refs.detailRequest += 1;
  refs.categoryRequest += 1;
  refs.groupedRequest += 1;
  refs.categories = [];
  refs.rows = [];
  refs.rowFillBusy = null;
  s.set({
    homeLoading: true,
    homeData: emptyHomeData,
    homeFailure: null,
    libraryRows: [],
    rowsLoading: false,
    browseState: initialBrowseState(),
    groupedState: initialGroupedState(),
    detailMedia: null,
    detail: null,
    searchItems: [],
    searchGroups: [],
    aggregatedContinueGroups: [],
    aggregatedFavoriteGroups: [],
    playlists: [],
    pickerOpen: false,
    carouselIndex: 0,
    homeZone: 0,
    leaving: false,
  });
  // Set at once, without the leaving step.
  cancelViewSwitch(s);
  if (s.get().view !== 'home') {
    refs.previousView = s.get().view;
    s.set({ view: 'home' });
  }
  const servers = listOf(refs.settings.servers).map((server) =>
    lineId && server.id === serverId ? { ...server, activeLineId: lineId } : server,
  );
  const chosen = servers.find((server) => server.id === serverId) || {};
  const lines = listOf(chosen.lines);
  const line = lines.find((item) => item.id === chosen.activeLineId) || lines[0] || {};
  const patch = {
    servers,
    activeServerId: serverId,
    embyServerUrl: line.url || '',
    embyUsername: chosen.username || '',
    embyUserId: chosen.userId || '',
    embyAccessToken: chosen.accessToken || '',
  };
  let saved;
  try {
    saved = await api.saveSettings(patch);
  } catch (error) {
    s.set({ homeLoading: false });
    errorToast(s, errorText(error) || uiTexts.home.connectFirst);
    return;
  }
  refs.activeServerId = (saved && saved.activeServerId) || '';
  setSettings(s, saved);
  s.set({ favoriteOverrides: {}, watchSet: watchSetOf(saved) });
  await loadHome(s);
  if (saved.aggregateContinueWatchingEnabled) await loadAggregatedContinue(s);
  if (saved.aggregateFavoritesEnabled) await loadAggregatedFavorites(s);
}

// The servers page hands whole documents; only the keys of its own that
// it changed are saved, so keys written meanwhile by others (and stale
// copies of them in the page's document) cannot undo those writes. A
// failed save is the caller's to report.
export async function applySettingsChange(s, doc) {
  const { refs } = s;
  const patch = changedKeys(refs.settings, doc);
  Object.keys(patch).forEach((key) => {
    if (!SERVER_PAGE_KEYS.includes(key)) delete patch[key];
  });
  const saved = await api.saveSettings(patch);
  refs.activeServerId = (saved && saved.activeServerId) || '';
  setSettings(s, saved);
  if (saved && saved.activeServerId) {
    await loadHome(s);
  } else if (s.get().homeData !== emptyHomeData) {
    // The active server was removed: its library must not stay on show,
    // and a load still on its way for it is dropped.
    refs.homeGeneration += 1;
    resetHomeData(s);
    s.set({ homeLoading: false });
  }
  return saved;
}

// A document the native side has already saved (a probe's answer) is
// adopted without writing it again.
export const adoptSettings = (s, doc) => setSettings(s, doc);

// The refresh button on the servers page probes every server signed in.
export async function probeAllServers(s) {
  const servers = listOf(s.refs.settings.servers).filter((server) => server && server.accessToken);
  const answers = await Promise.all(
    servers.map((server) => api.probeServerStats({ serverId: server.id }).catch(() => null)),
  );
  const withSettings = answers.filter((answer) => answer && answer.settings);
  if (withSettings.length > 0) setSettings(s, withSettings[withSettings.length - 1].settings);
}

// The page's own commands; it reads their answers itself.
export const probeServer = (s, payload) => api.probeServerStats(payload);
export const testServerLogin = (s, payload) => api.testEmbyLogin(payload);
export const loginServer = (s, payload) => api.loginEmby(payload);
export const fetchIconLibrary = (s, payload) => api.fetchIconLibrary(payload);
