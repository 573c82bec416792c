// The frame's own actions: search with its history, the server switch,
// the servers page's saves, deep links and the start-up order.
import * as api from '../api/commands.js';
import { getCurrentDeepLinks, onDeepLinkOpenUrl } from '../api/bridge.js';
import { SEARCH_HISTORY_LIMIT, emptyHomeData, uiTexts } from '../texts.js';
import { watchlistIdsOf } from './helpers.js';
import { hasAccessToken, initialBrowseState, initialGroupedState, watchSetOf } from './mainState.js';
import {
  SERVER_PAGE_KEYS,
  changedKeys,
  errorText,
  isOk,
  listOf,
  splitSettingsNotice,
  traktReturnOf,
} from './loaderSupport.js';

export function installFrameActions(ctx) {
  const { store, refs, get, set } = ctx;
  const errorToast = (...args) => ctx.errorToast(...args);
  const loadAggregatedContinue = (...args) => ctx.loadAggregatedContinue(...args);
  const loadAggregatedFavorites = (...args) => ctx.loadAggregatedFavorites(...args);
  const loadHome = (...args) => ctx.loadHome(...args);
  const loadTraktCalendar = (...args) => ctx.loadTraktCalendar(...args);
  const rereadSettings = (...args) => ctx.rereadSettings(...args);
  const setSettings = (...args) => ctx.setSettings(...args);
  const showToast = (...args) => ctx.showToast(...args);
  const switchView = (...args) => ctx.switchView(...args);

  // --- search ----------------------------------------------------------------

  function historyOf(settings) {
    return listOf(settings && settings.searchHistory);
  }

  // Saves only the history: the player window and native commands write
  // other keys meanwhile, and a whole-document save would undo them.
  function saveHistory(history) {
    setSettings({ ...refs.settings, searchHistory: history });
    api
      .saveSettings({ searchHistory: history })
      .then((saved) => setSettings(saved))
      .catch(() => {});
  }

  async function runSearch(text) {
    const query = String(text === undefined ? get().query : text).trim();
    if (!query) return;
    const history = [query, ...historyOf(refs.settings).filter((entry) => entry !== query)].slice(
      0,
      SEARCH_HISTORY_LIMIT,
    );
    if (text !== undefined) set({ query });
    saveHistory(history);
    set({ searchItems: [], searchGroups: [] });
    switchView('search');
    let answer;
    try {
      answer = refs.settings.aggregateSearchEnabled
        ? await api.searchEmbyAggregated({ query, limit: 60 })
        : await api.searchEmby({ query, startIndex: 0, limit: 120 });
    } catch (error) {
      answer = { ok: false, message: errorText(error) };
    }
    if (refs.settings.aggregateSearchEnabled) {
      set({ searchGroups: isOk(answer) ? listOf(answer.data) : [] });
    } else {
      set({ searchItems: isOk(answer) && answer.data ? listOf(answer.data.items) : [] });
    }
    if (!isOk(answer)) errorToast(answer && answer.message);
  }

  const pickSearchHistory = (entry) => runSearch(entry);

  function deleteSearchHistory(entry) {
    saveHistory(historyOf(refs.settings).filter((item) => item !== entry));
  }

  function clearSearchHistory() {
    saveHistory([]);
  }

  const setQuery = (query) => set({ query });

  // --- servers and settings --------------------------------------------------

  async function switchServer(serverId, lineId) {
    // Every answer still on its way belongs to the old server: the home
    // load, the row fill and the page loaders drop theirs.
    refs.homeGeneration += 1;
    refs.detailRequest += 1;
    refs.categoryRequest += 1;
    refs.groupedRequest += 1;
    refs.categories = [];
    refs.rows = [];
    refs.rowFillBusy = null;
    set({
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
    ctx.cancelViewSwitch();
    if (get().view !== 'home') {
      refs.previousView = get().view;
      set({ view: 'home' });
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
      set({ homeLoading: false });
      errorToast(errorText(error) || uiTexts.home.connectFirst);
      return;
    }
    refs.activeServerId = (saved && saved.activeServerId) || '';
    setSettings(saved);
    set({ favoriteOverrides: {}, watchSet: watchSetOf(saved) });
    await loadHome();
    if (saved.aggregateContinueWatchingEnabled) await loadAggregatedContinue();
    if (saved.aggregateFavoritesEnabled) await loadAggregatedFavorites();
  }

  // The servers page hands whole documents; only the keys of its own that
  // it changed are saved, so keys written meanwhile by others (and stale
  // copies of them in the page's document) cannot undo those writes. A
  // failed save is the caller's to report.
  async function applySettingsChange(doc) {
    const patch = changedKeys(refs.settings, doc);
    Object.keys(patch).forEach((key) => {
      if (!SERVER_PAGE_KEYS.includes(key)) delete patch[key];
    });
    const saved = await api.saveSettings(patch);
    refs.activeServerId = (saved && saved.activeServerId) || '';
    setSettings(saved);
    if (saved && saved.activeServerId) {
      await loadHome();
    } else if (store.getState().homeData !== emptyHomeData) {
      // The active server was removed: its library must not stay on show,
      // and a load still on its way for it is dropped.
      refs.homeGeneration += 1;
      ctx.resetHomeData();
      set({ homeLoading: false });
    }
    return saved;
  }

  // The settings page saved its own edits and hands the saved document.
  function settingsSaved(doc) {
    setSettings(doc);
    if (hasAccessToken(doc)) loadHome();
    if (doc && doc.traktEnabled) loadTraktCalendar();
    // An unlinked account's calendar must not stay on the home page.
    else if (doc) set({ calendarItems: [] });
  }

  // --- deep links ------------------------------------------------------------

  async function handleDeepLink(address) {
    const link = traktReturnOf(address);
    if (!link) return;
    // One address can arrive by the launch query and by both events: the
    // code is exchanged once per page lifetime.
    if (refs.exchangedCodes.has(link.code)) return;
    refs.exchangedCodes.add(link.code);
    let answer;
    try {
      answer = await api.completeTraktAuth({ code: link.code, state: link.state });
    } catch (error) {
      answer = { ok: false, message: errorText(error) };
    }
    const id = Date.now();
    if (isOk(answer) && answer.data) {
      setSettings(answer.data);
      showToast('ok', answer.message);
      set({ traktNotice: { id, ok: true, message: answer.message || uiTexts.actions.traktLinked } });
      loadTraktCalendar();
    } else {
      const message = answer && answer.message;
      showToast('error', message);
      set({ traktNotice: { id, ok: false, message: message || uiTexts.actions.traktFailed } });
    }
  }

  const handleDeepLinks = (list) => listOf(list).forEach((address) => handleDeepLink(address));

  // --- start-up ----------------------------------------------------------------

  // Runs the start-up steps in order and answers a function that ends every
  // subscription and listener.
  function start() {
    const cleanups = [];
    let live = true;
    ctx.revive();

    if (typeof window !== 'undefined' && typeof window.matchMedia === 'function') {
      const query = window.matchMedia('(prefers-color-scheme: light)');
      if (query) {
        set({ prefersLight: Boolean(query.matches) });
        const onChange = (event) => set({ prefersLight: Boolean(event.matches) });
        if (typeof query.addEventListener === 'function') {
          query.addEventListener('change', onChange);
          cleanups.push(() => query.removeEventListener('change', onChange));
        }
      }
    }

    api
      .getSettings()
      .then((answer) => {
        if (!live || !answer) return;
        const { doc, keptCopy } = splitSettingsNotice(answer);
        if (keptCopy) ctx.tellKeptSettingsCopy(keptCopy);
        refs.activeServerId = doc.activeServerId || '';
        setSettings(doc);
        if (hasAccessToken(doc)) loadHome();
        set({ watchSet: new Set(watchlistIdsOf(doc)) });
        if (doc.traktEnabled) loadTraktCalendar();
        if (doc.aggregateContinueWatchingEnabled) loadAggregatedContinue();
        if (doc.aggregateFavoritesEnabled) loadAggregatedFavorites();
      })
      .catch(() => {});

    const subscribe = (promise) => {
      Promise.resolve(promise)
        .then((unlisten) => {
          if (typeof unlisten !== 'function') return;
          if (live) cleanups.push(unlisten);
          else unlisten();
        })
        .catch(() => {});
    };

    subscribe(
      api.onPlaybackUpdated(() => {
        rereadSettings();
        loadHome();
        loadAggregatedContinue();
      }),
    );

    getCurrentDeepLinks()
      .then((list) => {
        if (live) handleDeepLinks(list);
      })
      .catch(() => {});
    subscribe(onDeepLinkOpenUrl(handleDeepLinks));
    subscribe(api.onDeepLink(handleDeepLinks));

    return () => {
      live = false;
      cleanups.splice(0).forEach((cleanup) => cleanup());
    };
  }

  return {
    applySettingsChange,
    clearSearchHistory,
    deleteSearchHistory,
    handleDeepLink,
    handleDeepLinks,
    historyOf,
    pickSearchHistory,
    runSearch,
    saveHistory,
    setQuery,
    settingsSaved,
    start,
    switchServer,
  };
}
