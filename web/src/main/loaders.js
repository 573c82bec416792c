// The main window's loaders and page actions as plain functions over the
// store of mainState.js. MainApp hands them to the pages; tests drive them
// directly against the fake page bridge.
//
// Answers arrive in any order. The home loader drops answers of an older
// load or of another server (generation counter and active-server
// reference); the detail, category and grouped loaders keep request
// counters so only the newest answer replaces what the user sees.
import * as api from '../api/commands.js';
import { hasAccessToken, idleToast, watchSetOf } from './mainState.js';
import {
  NOTICE_TOAST_MS,
  TOAST_MS,
  VIEW_SWITCH_MS,
  afterTwoFrames,
  restoreScroll,
  splitSettingsNotice,
} from './loaderSupport.js';
import { uiTexts } from '../texts.js';
import { installHomeLoaders } from './homeLoaders.js';
import { installNavigation } from './navigation.js';
import { installMediaActions } from './mediaActions.js';
import { installFrameActions } from './frameActions.js';

export {
  PLAYER_SETTINGS_KEYS,
  SERVER_PAGE_KEYS,
  VIEW_SWITCH_MS,
  TOAST_MS,
  changedKeys,
  errorText,
  playerSettingsOf,
  traktReturnOf,
} from './loaderSupport.js';

// The actions are built in parts (one module per concern) that share one
// context: the store, its references, the timers, and every action by name,
// looked up when called so the parts may call each other.
export function createMainActions(store) {
  const ctx = {};
  const loadAggregatedContinue = (...args) => ctx.loadAggregatedContinue(...args);
  const loadAggregatedFavorites = (...args) => ctx.loadAggregatedFavorites(...args);
  const loadHome = (...args) => ctx.loadHome(...args);
  const loadPlaylists = (...args) => ctx.loadPlaylists(...args);
  const { refs } = store;
  const get = () => store.getState();
  const set = (patch) => store.setState(patch);
  const timers = new Set();
  let toastTimer = null;
  let disposed = false;

  function later(ms, callback) {
    const timer = setTimeout(() => {
      timers.delete(timer);
      if (!disposed) callback();
    }, ms);
    timers.add(timer);
    return timer;
  }

  const sleep = (ms) => new Promise((resolve) => later(ms, resolve));

  // --- toast -------------------------------------------------------------

  // A notice is told once: a load that merely clears the toast (an empty
  // message) does not take it away before its time; another message does.
  let noticeShown = false;

  function showToast(tone, message, ms = TOAST_MS) {
    if (!message && noticeShown) return;
    noticeShown = false;
    if (toastTimer !== null) {
      clearTimeout(toastTimer);
      timers.delete(toastTimer);
      toastTimer = null;
    }
    set({ toast: { tone, message: message || '' } });
    if (message) {
      toastTimer = later(ms, () => {
        toastTimer = null;
        noticeShown = false;
        set({ toast: idleToast });
      });
    }
  }

  const errorToast = (message) => showToast('error', message);

  // The settings file could not be used and the native side kept it under
  // this path: the servers the user misses are there.
  function tellKeptSettingsCopy(path) {
    showToast('error', uiTexts.actions.settingsFileKept.split('{path}').join(path), NOTICE_TOAST_MS);
    noticeShown = true;
  }

  // --- settings ----------------------------------------------------------

  // Every document the native side answers replaces the page's copy. A
  // change of the access token or of the aggregated continue switch
  // triggers the loaders that depend on them.
  function setSettings(doc) {
    if (!doc || typeof doc !== 'object') return;
    const before = refs.settings;
    refs.settings = doc;
    set({ settings: doc });
    const tokenChanged = (before.embyAccessToken || '') !== (doc.embyAccessToken || '');
    const aggregateChanged =
      Boolean(before.aggregateContinueWatchingEnabled) !== Boolean(doc.aggregateContinueWatchingEnabled);
    if (tokenChanged && get().view === 'playlists' && hasAccessToken(doc)) {
      loadPlaylists();
      loadAggregatedFavorites();
    }
    if ((tokenChanged || aggregateChanged) && doc.aggregateContinueWatchingEnabled && hasAccessToken(doc)) {
      loadAggregatedContinue();
    }
  }

  // Re-reads the stored document: the player window and native commands
  // write keys (skip markers, remembered tracks, the watch list) behind the
  // page's back.
  async function rereadSettings() {
    try {
      const { doc, keptCopy } = splitSettingsNotice(await api.getSettings());
      if (keptCopy) tellKeptSettingsCopy(keptCopy);
      if (doc && typeof doc === 'object') {
        setSettings(doc);
        set({ watchSet: watchSetOf(doc) });
        return doc;
      }
    } catch {
      // The page keeps its copy.
    }
    return refs.settings;
  }

  // --- views -------------------------------------------------------------

  function enterView(next) {
    const previous = get().view;
    if (previous === next) return;
    refs.previousView = previous;
    set({ view: next });
    // The home page is reloaded on every return to it.
    if (next === 'home' && hasAccessToken(refs.settings)) loadHome();
    if (next === 'playlists' && hasAccessToken(refs.settings)) {
      loadPlaylists();
      loadAggregatedFavorites();
    }
  }

  // Leaves the current page for 160 ms before the target shows; of several
  // switches in that time the last timer to fire decides.
  const viewTimers = new Set();

  function switchView(target) {
    if (target === get().view) return;
    set({ pickerOpen: false, leaving: true });
    const timer = later(VIEW_SWITCH_MS, () => {
      viewTimers.delete(timer);
      enterView(target);
      set({ leaving: false });
    });
    viewTimers.add(timer);
  }

  // Drops the switches still waiting (the server switch sets its view at
  // once and must not be overtaken by an older one).
  function cancelViewSwitch() {
    viewTimers.forEach((timer) => {
      clearTimeout(timer);
      timers.delete(timer);
    });
    viewTimers.clear();
  }

  function setHomeZone(zone) {
    set({ homeZone: zone });
  }

  function openHomeZone(zone) {
    setHomeZone(zone);
    switchView('home');
  }

  function openSettings() {
    refs.settingsReturnView = get().view;
    switchView('settings');
  }

  const openServers = () => switchView('servers');
  const openPlaylists = () => switchView('playlists');
  const backHome = () => switchView('home');

  function backFromSettings() {
    switchView(refs.settingsReturnView || 'home');
  }

  function backFromBrowse() {
    const { browseState } = get();
    const target = browseState.returnView || 'home';
    switchView(target);
    if (target === 'home') {
      const zone = browseState.returnHomeZone ?? 2;
      setHomeZone(zone);
      if (zone === 2) {
        const top = refs.zoneThreeScroll;
        // The zone is mounted once the view has switched.
        later(VIEW_SWITCH_MS, () => afterTwoFrames(() => restoreScroll('.zone-three', top)));
      }
    }
  }

  function backFromGrouped() {
    const { groupedState } = get();
    const target = groupedState.returnView || 'home';
    switchView(target);
    if (target === 'home') setHomeZone(groupedState.returnHomeZone ?? 0);
  }

  function backFromDetail() {
    const target = refs.detailReturnView;
    if (target === 'browse') {
      switchView('browse');
      const top = refs.browseScroll;
      later(VIEW_SWITCH_MS, () => afterTwoFrames(() => restoreScroll('.browse-page', top)));
    } else if (target === 'playlists' || target === 'grouped' || target === 'search') {
      switchView(target);
    } else {
      setHomeZone(refs.detailReturnZone);
      switchView('home');
    }
  }

  function dispose() {
    disposed = true;
    timers.forEach((timer) => clearTimeout(timer));
    timers.clear();
  }

  Object.assign(ctx, {
    store,
    refs,
    get,
    set,
    later,
    sleep,
    isDisposed: () => disposed,
    revive: () => {
      disposed = false;
    },
    backFromBrowse,
    backFromDetail,
    backFromGrouped,
    backFromSettings,
    backHome,
    cancelViewSwitch,
    enterView,
    errorToast,
    openHomeZone,
    openPlaylists,
    openServers,
    openSettings,
    rereadSettings,
    setHomeZone,
    setSettings,
    showToast,
    switchView,
    tellKeptSettingsCopy,
  });
  Object.assign(ctx, installHomeLoaders(ctx), installNavigation(ctx), installMediaActions(ctx), installFrameActions(ctx));

  return {
    // frame
    start: ctx.start,
    dispose,
    showToast,
    setSettings,
    switchView,
    setHomeZone,
    openHomeZone,
    openSettings,
    openServers,
    openPlaylists,
    backHome,
    backFromSettings,
    backFromBrowse,
    backFromGrouped,
    backFromDetail,
    setQuery: ctx.setQuery,
    runSearch: ctx.runSearch,
    pickSearchHistory: ctx.pickSearchHistory,
    deleteSearchHistory: ctx.deleteSearchHistory,
    clearSearchHistory: ctx.clearSearchHistory,
    switchServer: ctx.switchServer,
    applySettingsChange: ctx.applySettingsChange,
    settingsSaved: ctx.settingsSaved,
    handleDeepLink: ctx.handleDeepLink,
    // loaders
    loadHome: ctx.loadHome,
    loadMoreLibraryRows: ctx.loadMoreLibraryRows,
    fillEmptyRows: ctx.fillEmptyRows,
    loadPlaylists: ctx.loadPlaylists,
    loadAggregatedContinue: ctx.loadAggregatedContinue,
    loadAggregatedFavorites: ctx.loadAggregatedFavorites,
    loadTraktCalendar: ctx.loadTraktCalendar,
    orderGroupsByServer: ctx.orderGroupsByServer,
    replaceTrends: ctx.replaceTrends,
    // navigation
    openCategory: ctx.openCategory,
    openHomeRow: ctx.openHomeRow,
    openGrouped: ctx.openGrouped,
    openWatchlist: ctx.openWatchlist,
    openDetail: ctx.openDetail,
    openResumeDetail: ctx.openResumeDetail,
    openCalendarItem: ctx.openCalendarItem,
    changeSeason: ctx.changeSeason,
    changeEpisode: ctx.changeEpisode,
    reloadDetail: ctx.reloadDetail,
    // detail actions
    markPlayed: ctx.markPlayed,
    markPlayedToHere: ctx.markPlayedToHere,
    markSeasonPlayed: ctx.markSeasonPlayed,
    clearProgress: ctx.clearProgress,
    toggleFavorite: ctx.toggleFavorite,
    toggleWatchlist: ctx.toggleWatchlist,
    removeResume: ctx.removeResume,
    playMedia: ctx.playMedia,
    playExternally: ctx.playExternally,
    openResourcePicker: ctx.openResourcePicker,
    openHeroResourcePicker: ctx.openHeroResourcePicker,
    closeResourcePicker: ctx.closeResourcePicker,
    selectResource: ctx.selectResource,
    refreshView: ctx.refreshView,
  };
}

