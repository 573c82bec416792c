// The main window's loaders and page actions as plain functions over the
// store of mainState.js. MainApp hands them to the pages; tests drive them
// directly against the fake page bridge.
//
// Answers arrive in any order. The home loader drops answers of an older
// load or of another server (generation counter and active-server
// reference); the detail, category and grouped loaders keep request
// counters so only the newest answer replaces what the user sees.
import * as api from '../api/commands.js';
import { getCurrentDeepLinks, onDeepLinkOpenUrl } from '../api/bridge.js';
import { SEARCH_HISTORY_LIMIT, emptyHomeData, uiTexts } from '../texts.js';
import { mergeCategoryRows, uniqueIds, watchlistIdsOf } from './helpers.js';
import {
  hasAccessToken,
  idleToast,
  initialBrowseState,
  initialGroupedState,
  selectActiveServer,
  selectHomeShown,
  watchSetOf,
} from './mainState.js';

export const VIEW_SWITCH_MS = 160;
export const TOAST_MS = 2200;
export const ROW_FILL_START_MS = 700;
export const ROW_FILL_AFTER_CATEGORIES_MS = 300;
export const ROW_FILL_PASS_GAP_MS = 220;
export const ROW_FILL_MAX_PASSES = 80;
export const ROWS_PER_PASS = 4;
export const TRAKT_RETURN_PREFIX = 'tavrin://oauth/trakt';

// The settings keys the player window receives with every start.
export const PLAYER_SETTINGS_KEYS = Object.freeze([
  'playerEngine', 'danmakuApiUrl', 'bufferSizeMb', 'defaultSubtitleLanguage', 'defaultAudioLanguage',
  'lastAudioTrackId', 'lastAudioTrackMediaId', 'lastAudioTrackTitle', 'lastAudioTrackLang', 'lastAudioTrackCodec',
  'lastSubtitleTrackId', 'lastSubtitleTrackMediaId', 'lastSubtitleTrackTitle', 'lastSubtitleTrackLang',
  'lastSubtitleTrackCodec', 'showResourceTags', 'audioEnhancementMode', 'audioEnhancementReminder', 'subtitleScale',
  'subtitlePos', 'subtitleDelay', 'disableLeftDrawerHover', 'disableRightDrawerHover', 'danmakuEnabled',
  'danmakuOpacity', 'danmakuFontSize', 'danmakuSpeed', 'danmakuArea', 'danmakuOffset', 'danmakuBlockTop',
  'danmakuBlockBottom', 'danmakuBlockScroll', 'skipMarkers',
]);

export function playerSettingsOf(settings) {
  const source = settings || {};
  const picked = {};
  PLAYER_SETTINGS_KEYS.forEach((key) => {
    if (source[key] !== undefined) picked[key] = source[key];
  });
  picked.playerEngine = source.playerEngine || 'mpv';
  return picked;
}

// The text of a rejection: the shell rejects with the error text itself,
// thrown errors carry it as their message.
export function errorText(error) {
  if (typeof error === 'string') return error;
  if (error && typeof error.message === 'string') return error.message;
  return '';
}

const isOk = (answer) => Boolean(answer && answer.ok);
const okData = (answer) => (isOk(answer) && answer.data !== undefined && answer.data !== null ? answer.data : null);
const nonEmptyList = (value) => Array.isArray(value) && value.length > 0;
const listOf = (value) => (Array.isArray(value) ? value : []);
const stripRowSuffix = (title) => String(title || '').replace(' >', '');
const normalTitle = (text) => String(text || '').trim().toLowerCase();

// The OAuth code and state of a Trakt return address, or null.
export function traktReturnOf(address) {
  if (typeof address !== 'string' || !address.startsWith(TRAKT_RETURN_PREFIX)) return null;
  let url;
  try {
    url = new URL(address);
  } catch {
    return null;
  }
  const code = url.searchParams.get('code');
  if (!code) return null;
  return { code, state: url.searchParams.get('state') || '' };
}

// A patch of the top-level keys whose values differ between two documents
// (save_settings merges one level deep, so this is all it needs).
export function changedKeys(before, after) {
  const patch = {};
  const old = before || {};
  Object.keys(after || {}).forEach((key) => {
    if (JSON.stringify(old[key]) !== JSON.stringify(after[key])) patch[key] = after[key];
  });
  return patch;
}

function nextFrame(callback) {
  if (typeof window !== 'undefined' && typeof window.requestAnimationFrame === 'function') {
    window.requestAnimationFrame(callback);
  } else {
    setTimeout(callback, 16);
  }
}

function afterTwoFrames(callback) {
  nextFrame(() => nextFrame(callback));
}

function elementOf(selector) {
  return typeof document === 'undefined' ? null : document.querySelector(selector);
}

function scrollTopOf(selector) {
  const element = elementOf(selector);
  return element ? element.scrollTop : 0;
}

function restoreScroll(selector, top) {
  const element = elementOf(selector);
  if (element) element.scrollTop = top;
}

export function createMainActions(store) {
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

  function showToast(tone, message) {
    if (toastTimer !== null) {
      clearTimeout(toastTimer);
      timers.delete(toastTimer);
      toastTimer = null;
    }
    set({ toast: { tone, message: message || '' } });
    if (message) {
      toastTimer = later(TOAST_MS, () => {
        toastTimer = null;
        set({ toast: idleToast });
      });
    }
  }

  const errorToast = (message) => showToast('error', message);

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
      const doc = await api.getSettings();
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
  function switchView(target) {
    if (target === get().view) return;
    set({ pickerOpen: false, leaving: true });
    later(VIEW_SWITCH_MS, () => {
      enterView(target);
      set({ leaving: false });
    });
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

  // --- home ----------------------------------------------------------------

  function setRows(rows) {
    refs.rows = rows;
    set({ libraryRows: rows });
  }

  function resetHomeData() {
    refs.categories = [];
    refs.rows = [];
    refs.rowFillBusy = null;
    set({ homeData: emptyHomeData, libraryRows: [], rowsLoading: false });
  }

  // Row ids already tried in the current load: an always-empty category is
  // asked for once per load, not on every pass.
  function attemptedRows() {
    if (!refs.attemptedRows || refs.attemptedRows.generation !== refs.homeGeneration) {
      refs.attemptedRows = { generation: refs.homeGeneration, ids: new Set() };
    }
    return refs.attemptedRows.ids;
  }

  async function loadHome() {
    refs.homeGeneration += 1;
    const generation = refs.homeGeneration;
    const server = refs.activeServerId;
    const current = () => refs.homeGeneration === generation && refs.activeServerId === server;
    set({ homeLoading: true });
    try {
      const answer = await api.getEmbyHome();
      if (!current()) return;
      if (isOk(answer) && answer.data) {
        const home = answer.data;
        refs.categories = listOf(home.categories);
        setRows(mergeCategoryRows(refs.categories, home.rows));
        set({ homeData: home, carouselIndex: 0 });
        showToast('ok', '');
        later(ROW_FILL_START_MS, () => fillEmptyRows(generation, server));
        homeFollowUps(home, current, generation, server);
      } else {
        resetHomeData();
        errorToast(answer && answer.message);
      }
    } catch (error) {
      if (!current()) return;
      resetHomeData();
      errorToast(errorText(error) || uiTexts.home.connectFirst);
    } finally {
      if (current()) set({ homeLoading: false });
    }
  }

  function homeFollowUps(home, current, generation, server) {
    const ignore = () => {};
    api
      .getEmbyCategories()
      .then((answer) => {
        if (!current() || !isOk(answer) || !nonEmptyList(answer.data)) return;
        refs.categories = answer.data;
        set((state) => ({ homeData: { ...state.homeData, categories: answer.data } }));
        setRows(mergeCategoryRows(answer.data, refs.rows));
        later(ROW_FILL_AFTER_CATEGORIES_MS, () => fillEmptyRows(generation, server));
      })
      .catch(ignore);

    const carousel = listOf(home.carousel);
    if (carousel.length > 0 && refs.settings.carouselTmdbBackdrop) {
      api
        .enrichTmdbImages({ items: carousel })
        .then((answer) => {
          if (!current() || !isOk(answer) || !nonEmptyList(answer.data)) return;
          const byId = new Map(answer.data.map((item) => [item.id, item]));
          set((state) => {
            const nextCarousel = listOf(state.homeData.carousel).map((item) => byId.get(item.id) || item);
            const oldHero = state.homeData.hero;
            const hero = oldHero ? byId.get(oldHero.id) || oldHero : nextCarousel[0] || null;
            return { homeData: { ...state.homeData, carousel: nextCarousel, hero } };
          });
        })
        .catch(ignore);
    }

    const trends = listOf(home.trends);
    const toEnrich = [
      ...trends.filter((item) => item.mediaType !== 'tv').slice(0, 5),
      ...trends.filter((item) => item.mediaType === 'tv').slice(0, 5),
    ];
    if (toEnrich.length > 0) {
      api
        .enrichTmdbTrendAssets({ items: toEnrich })
        .then((answer) => {
          if (!current() || !isOk(answer) || !nonEmptyList(answer.data)) return;
          replaceTrends(answer.data);
        })
        .catch(ignore);
    }
  }

  // Trends whose id matches an item of the list are replaced by it (also
  // the home page's own enrichment of visible tiles).
  function replaceTrends(items) {
    const byId = new Map(listOf(items).map((item) => [item.id, item]));
    if (byId.size === 0) return;
    set((state) => ({
      homeData: { ...state.homeData, trends: listOf(state.homeData.trends).map((item) => byId.get(item.id) || item) },
    }));
  }

  // Fills up to `count` empty rows in one batch. Answers false when another
  // pass runs or no untried empty row is left.
  async function loadMoreLibraryRows(count, quiet) {
    if (refs.rowFillBusy) return false;
    const attempted = attemptedRows();
    const taken = refs.rows.filter((row) => listOf(row.items).length === 0 && !attempted.has(row.id)).slice(0, count);
    if (taken.length === 0) return false;
    taken.forEach((row) => attempted.add(row.id));
    const generation = refs.homeGeneration;
    const server = refs.activeServerId;
    const token = {};
    refs.rowFillBusy = token;
    if (!quiet) set({ rowsLoading: true });
    try {
      const categories = taken.map(
        (row) =>
          refs.categories.find((category) => category.id === row.id) || {
            id: row.id,
            name: stripRowSuffix(row.title),
            type: '',
            image: '',
          },
      );
      const answer = await api.loadCategoryRows({ categories, startIndex: 0, limit: categories.length });
      const stale = refs.homeGeneration !== generation || refs.activeServerId !== server;
      if (!stale && isOk(answer) && nonEmptyList(answer.data)) {
        const byId = new Map(answer.data.map((row) => [row.id, row]));
        setRows(refs.rows.map((row) => byId.get(row.id) || row));
      }
    } catch {
      // A rejected batch leaves its rows empty.
    } finally {
      if (refs.rowFillBusy === token) refs.rowFillBusy = null;
      if (!quiet) set({ rowsLoading: false });
    }
    return true;
  }

  async function fillEmptyRows(generation, server) {
    for (let pass = 0; pass < ROW_FILL_MAX_PASSES; pass += 1) {
      if (disposed || refs.homeGeneration !== generation || refs.activeServerId !== server) return;
      // eslint-disable-next-line no-await-in-loop
      const more = await loadMoreLibraryRows(ROWS_PER_PASS, true);
      if (!more) return;
      // eslint-disable-next-line no-await-in-loop
      await sleep(ROW_FILL_PASS_GAP_MS);
    }
  }

  // --- lists ---------------------------------------------------------------

  async function loadPlaylists() {
    try {
      const data = okData(await api.getDefaultPlaylists());
      if (data) set({ playlists: listOf(data) });
    } catch {
      // Keeps what it had.
    }
  }

  async function loadAggregatedContinue() {
    if (!refs.settings.aggregateContinueWatchingEnabled) {
      set({ aggregatedContinueGroups: [] });
      return;
    }
    try {
      const data = okData(await api.getAggregatedContinueWatching());
      if (data) set({ aggregatedContinueGroups: listOf(data) });
    } catch {
      // Keeps what it had.
    }
  }

  async function loadAggregatedFavorites() {
    if (!refs.settings.aggregateFavoritesEnabled) {
      set({ aggregatedFavoriteGroups: [] });
      return;
    }
    try {
      const data = okData(await api.getAggregatedFavorites());
      if (data) set({ aggregatedFavoriteGroups: listOf(data) });
    } catch {
      // Keeps what it had.
    }
  }

  async function loadTraktCalendar() {
    try {
      const data = okData(await api.getTraktCalendar());
      set({ calendarItems: data ? listOf(data) : [] });
    } catch {
      set({ calendarItems: [] });
    }
  }

  // One group per stored server in the stored order; the active server's
  // empty group falls back to the home page's continue-watching items.
  function orderGroupsByServer(groups) {
    const servers = listOf(refs.settings.servers);
    const given = listOf(groups);
    const activeId = refs.settings.activeServerId;
    const homeContinue = listOf(selectHomeShown(get()).continueWatching);
    return servers
      .map((server) => {
        const group = given.find((candidate) => candidate.serverId === server.id);
        if (!group) return null;
        let items = listOf(group.items);
        if (items.length === 0 && server.id === activeId && homeContinue.length > 0) {
          items = homeContinue.map((item) => ({
            ...item,
            sourceServerId: item.sourceServerId || server.id,
            sourceServerName: item.sourceServerName || server.name,
            sourceServerIcon: item.sourceServerIcon || server.icon,
          }));
        }
        return {
          id: group.id || `resume-${server.id}`,
          title: group.title || server.name || uiTexts.common.server,
          serverId: server.id,
          serverName: group.serverName || server.name || uiTexts.common.server,
          serverIcon: group.serverIcon || server.icon,
          items,
        };
      })
      .filter(Boolean);
  }

  // --- navigation ----------------------------------------------------------

  async function openCategory(category) {
    refs.zoneThreeScroll = scrollTopOf('.zone-three');
    refs.categoryRequest += 1;
    const request = refs.categoryRequest;
    set({
      browseState: {
        title: category.name,
        parentId: category.id,
        items: [],
        total: 0,
        returnView: 'home',
        returnHomeZone: 2,
      },
    });
    switchView('browse');
    let answer;
    try {
      answer = await api.getEmbyLibraryItems({
        parentId: category.id,
        startIndex: 0,
        limit: 50,
        includeItemTypes: 'Movie,Series',
      });
    } catch (error) {
      answer = { ok: false, message: errorText(error) };
    }
    if (request !== refs.categoryRequest) return;
    const data = okData(answer);
    set((state) => ({
      browseState: {
        ...state.browseState,
        items: data ? listOf(data.items) : [],
        total: data ? data.total || 0 : 0,
      },
    }));
    if (!isOk(answer)) errorToast(answer && answer.message);
  }

  function openGrouped(title, groups, returnView = get().view, returnHomeZone = get().homeZone) {
    refs.groupedRequest += 1;
    set({ groupedState: { title, groups: listOf(groups), returnView, returnHomeZone, kind: 'media' } });
    switchView('grouped');
  }

  async function loadGroupedContinue() {
    refs.groupedRequest += 1;
    const request = refs.groupedRequest;
    let answer;
    try {
      answer = await api.getAggregatedContinueWatching();
    } catch (error) {
      if (request === refs.groupedRequest) errorToast(errorText(error) || uiTexts.home.connectFirst);
      return;
    }
    if (request !== refs.groupedRequest) return;
    if (!isOk(answer)) {
      errorToast((answer && answer.message) || uiTexts.home.connectFirst);
      return;
    }
    const groups = orderGroupsByServer(answer.data);
    set((state) =>
      state.groupedState.kind === 'continue'
        ? { aggregatedContinueGroups: listOf(answer.data), groupedState: { ...state.groupedState, groups } }
        : { aggregatedContinueGroups: listOf(answer.data) },
    );
  }

  function openHomeRow(row) {
    if (row.id === 'continue-watching' && refs.settings.aggregateContinueWatchingEnabled) {
      const groups = orderGroupsByServer(get().aggregatedContinueGroups);
      set({
        aggregatedContinueGroups: groups,
        groupedState: {
          title: uiTexts.home.continueWatching,
          groups,
          returnView: 'home',
          returnHomeZone: 0,
          kind: 'continue',
        },
      });
      switchView('grouped');
      return loadGroupedContinue();
    }
    const isContinue = row.id === 'continue-watching';
    const browseState = {
      title: stripRowSuffix(row.title),
      items: listOf(row.items),
      returnView: 'home',
      returnHomeZone: isContinue ? 0 : 2,
    };
    if (!isContinue) browseState.parentId = row.id;
    if (!isContinue) refs.zoneThreeScroll = scrollTopOf('.zone-three');
    refs.categoryRequest += 1;
    set({ browseState });
    switchView('browse');
    return undefined;
  }

  function openWatchlist(group) {
    if (!group) return;
    const items = listOf(group.items);
    refs.categoryRequest += 1;
    set({ browseState: { title: group.title, items, total: items.length, returnView: 'playlists' } });
    switchView('browse');
  }

  async function findLibraryMatch(media) {
    const answer = await api.searchEmby({ query: media.title });
    const items = isOk(answer) && answer.data ? listOf(answer.data.items) : [];
    const tmdbId = media.tmdbId ? String(media.tmdbId) : '';
    return (
      (tmdbId && items.find((item) => item.tmdbId && String(item.tmdbId) === tmdbId)) ||
      items.find((item) => item.mediaType === media.mediaType && normalTitle(item.title) === normalTitle(media.title)) ||
      items.find((item) => item.mediaType === media.mediaType) ||
      null
    );
  }

  async function fetchDetail(args) {
    try {
      return await api.getEmbyDetail(args);
    } catch (error) {
      return { ok: false, message: errorText(error) };
    }
  }

  async function openDetail(media, seasonId = '', episodeId = '', returnView = get().view, returnZone = get().homeZone) {
    if (!media) return;
    if (String(media.id || '').startsWith('tmdb-') && !media.embyId) {
      let match = null;
      try {
        match = await findLibraryMatch(media);
      } catch {
        match = null;
      }
      if (!match) {
        errorToast(uiTexts.common.sourceUnavailable);
        return;
      }
      await openDetail(match, '', '', returnView, returnZone);
      return;
    }

    refs.detailReturnView = returnView;
    refs.detailReturnZone = returnZone;
    if (returnView === 'browse') refs.browseScroll = scrollTopOf('.browse-page');
    refs.detailRequest += 1;
    const request = refs.detailRequest;
    const latest = () => request === refs.detailRequest;

    set({
      detailMedia: media,
      detail: {
        media,
        resources: [],
        cast: [],
        seasons: media.mediaType === 'tv' ? [media] : [],
        episodes: media.mediaType === 'episode' ? [media] : [],
        collection: [],
        similar: [],
        artImages: listOf(media.backdrops).slice(0, 5),
      },
      selectedSeasonId: seasonId,
      selectedEpisodeId: episodeId,
      selectedResourceId: '',
    });
    switchView('detail');
    later(VIEW_SWITCH_MS, () => afterTwoFrames(() => restoreScroll('.detail-page', 0)));

    const sourceServerId = media.sourceServerId;
    let answer = await fetchDetail({ id: media.id, seasonId, episodeId, sourceServerId });
    if (!latest()) return;
    if (!isOk(answer) || !answer.data) {
      errorToast(answer && answer.message);
      return;
    }
    let season = seasonId;
    let episode = episodeId;
    if (!season && media.seasonNumber) {
      const found = listOf(answer.data.seasons).find((item) => item.seasonNumber === media.seasonNumber);
      if (found) {
        const seasonAnswer = await fetchDetail({ id: media.id, seasonId: found.id, sourceServerId });
        if (!latest()) return;
        if (isOk(seasonAnswer) && seasonAnswer.data) {
          answer = seasonAnswer;
          season = found.id;
        }
      }
    }
    const detail = answer.data;
    if (!episode && media.episodeNumber) {
      const found = listOf(detail.episodes).find((item) => item.episodeNumber === media.episodeNumber);
      if (found) episode = found.id;
    }
    const seasons = listOf(detail.seasons);
    const episodes = listOf(detail.episodes);
    const resources = listOf(detail.resources);
    set((state) => ({
      detail,
      detailMedia: detail.media || media,
      selectedSeasonId: season || (seasons[0] ? seasons[0].id : ''),
      selectedEpisodeId: episode || (episodes[0] ? episodes[0].id : state.selectedEpisodeId),
      selectedResourceId: resources[0] ? resources[0].resourceId : state.selectedResourceId,
    }));

    const shownMedia = detail.media || media;
    api
      .enrichTmdbImages({ items: [shownMedia] })
      .then((enriched) => {
        const item = isOk(enriched) && nonEmptyList(enriched.data) ? enriched.data[0] : null;
        if (!item) return;
        set((state) => {
          if (!state.detail || !state.detail.media || state.detail.media.id !== shownMedia.id) return null;
          const backdrops = listOf(item.backdrops);
          return {
            detail: {
              ...state.detail,
              media: item,
              artImages: backdrops.length > 0 ? backdrops.slice(0, 5) : state.detail.artImages,
            },
          };
        });
      })
      .catch(() => {});
  }

  function openResumeDetail(media, returnView = 'home', returnZone = 0) {
    if (media && media.mediaType === 'episode' && media.seriesId) {
      return openDetail(
        { ...media, id: media.seriesId, mediaType: 'tv', title: media.seriesTitle || media.title },
        '',
        media.id,
        returnView,
        returnZone,
      );
    }
    return openDetail(media, '', '', returnView, returnZone);
  }

  async function openCalendarItem(entry) {
    let items = [];
    try {
      const answer = await api.searchEmby({ query: entry.title });
      items = isOk(answer) && answer.data ? listOf(answer.data.items) : [];
    } catch {
      items = [];
    }
    const shows = items.filter((item) => item.mediaType === 'tv');
    const pick = shows.find((item) => normalTitle(item.title) === normalTitle(entry.title)) || shows[0];
    if (!pick) {
      errorToast(`${uiTexts.common.empty}: ${entry.title}`);
      return;
    }
    await openDetail(
      { ...pick, seasonNumber: entry.seasonNumber, episodeNumber: entry.episodeNumber },
      '',
      '',
      'home',
      1,
    );
  }

  async function changeSeason(seasonId) {
    const media = get().detailMedia;
    if (!media) return;
    refs.detailRequest += 1;
    const request = refs.detailRequest;
    set({ selectedSeasonId: seasonId, selectedEpisodeId: '', selectedResourceId: '' });
    const answer = await fetchDetail({ id: media.id, seasonId, sourceServerId: media.sourceServerId });
    if (request !== refs.detailRequest) return;
    if (isOk(answer) && answer.data) {
      const episodes = listOf(answer.data.episodes);
      const resources = listOf(answer.data.resources);
      set({
        detail: answer.data,
        selectedEpisodeId: episodes[0] ? episodes[0].id : '',
        selectedResourceId: resources[0] ? resources[0].resourceId : '',
      });
    } else {
      errorToast(answer && answer.message);
    }
  }

  async function changeEpisode(episodeId) {
    const media = get().detailMedia;
    if (!media) return;
    refs.detailRequest += 1;
    const request = refs.detailRequest;
    set({ selectedEpisodeId: episodeId, selectedResourceId: '' });
    nextFrame(() => {
      const card = elementOf('[data-rail="episodes"] .episode-card.active');
      if (card && typeof card.scrollIntoView === 'function') {
        card.scrollIntoView({ block: 'nearest', inline: 'center', behavior: 'smooth' });
      }
    });
    const answer = await fetchDetail({
      id: media.id,
      seasonId: get().selectedSeasonId,
      episodeId,
      sourceServerId: media.sourceServerId,
    });
    if (request !== refs.detailRequest) return;
    if (isOk(answer) && answer.data) {
      const resources = listOf(answer.data.resources);
      set({ detail: answer.data, selectedResourceId: resources[0] ? resources[0].resourceId : '' });
    } else {
      errorToast(answer && answer.message);
    }
  }

  async function reloadDetail() {
    const media = get().detailMedia;
    if (!media) return;
    refs.detailRequest += 1;
    const request = refs.detailRequest;
    const { selectedSeasonId, selectedEpisodeId } = get();
    const answer = await fetchDetail({
      id: media.id,
      seasonId: selectedSeasonId,
      episodeId: selectedEpisodeId,
      sourceServerId: media.sourceServerId,
    });
    if (request === refs.detailRequest && isOk(answer) && answer.data) set({ detail: answer.data });
  }

  // --- played state and progress --------------------------------------------

  function patchDetailMedia(ids, patch) {
    set((state) => {
      if (!state.detail) return null;
      const change = (item) => (item && ids.has(item.id) ? { ...item, ...patch } : item);
      return {
        detail: {
          ...state.detail,
          media: change(state.detail.media),
          episodes: listOf(state.detail.episodes).map(change),
        },
      };
    });
  }

  const playedPatch = (played) => ({ played, progress: played ? 1 : 0, progressTicks: 0 });

  async function sendPlayed(items, played) {
    const answers = await Promise.all(
      items.map((item) =>
        api
          .setPlayedState({ itemId: item.id, played, sourceServerId: item.sourceServerId })
          .catch((error) => ({ ok: false, message: errorText(error) })),
      ),
    );
    const failure = answers.find((answer) => !isOk(answer));
    if (failure) {
      errorToast(failure && failure.message);
      reloadDetail();
    }
  }

  function markPlayed(media, played) {
    if (!media) return Promise.resolve();
    patchDetailMedia(new Set([media.id]), playedPatch(played));
    return sendPlayed([media], played);
  }

  function markPlayedToHere(episode) {
    const episodes = listOf(get().detail && get().detail.episodes);
    const index = episode ? episodes.findIndex((item) => item.id === episode.id) : -1;
    if (index <= 0) return Promise.resolve();
    const before = episodes.slice(0, index);
    patchDetailMedia(new Set(before.map((item) => item.id)), playedPatch(true));
    return sendPlayed(before, true);
  }

  function markSeasonPlayed(episodes) {
    const list = listOf(episodes);
    if (list.length === 0) return Promise.resolve();
    patchDetailMedia(new Set(list.map((item) => item.id)), playedPatch(true));
    return sendPlayed(list, true);
  }

  async function clearProgress(media) {
    if (!media) return;
    patchDetailMedia(new Set([media.id]), { progress: 0, progressTicks: 0, played: false });
    let answer;
    try {
      answer = await api.clearResume({ itemId: media.id, sourceServerId: media.sourceServerId });
    } catch (error) {
      answer = { ok: false, message: errorText(error) };
    }
    if (!isOk(answer)) {
      errorToast(answer && answer.message);
      reloadDetail();
    }
  }

  // --- favourite and watch list ---------------------------------------------

  async function toggleFavorite(media) {
    if (!media) return;
    const overrides = get().favoriteOverrides;
    const shown = Object.prototype.hasOwnProperty.call(overrides, media.id)
      ? Boolean(overrides[media.id])
      : Boolean(media.isFavorite);
    const favorite = !shown;
    set((state) => ({ favoriteOverrides: { ...state.favoriteOverrides, [media.id]: favorite } }));
    let answer;
    try {
      answer = await api.setFavorite({ itemId: media.id, favorite, sourceServerId: media.sourceServerId });
    } catch (error) {
      answer = { ok: false, message: errorText(error) };
    }
    if (isOk(answer)) {
      loadHome();
      loadPlaylists();
      loadAggregatedFavorites();
    } else {
      set((state) => ({ favoriteOverrides: { ...state.favoriteOverrides, [media.id]: shown } }));
      errorToast(answer && answer.message);
    }
  }

  async function toggleWatchlist(media) {
    if (!media) return;
    const before = get().watchSet;
    const onList = Boolean(media.inWatchlist) || before.has(media.id);
    const next = new Set(before);
    if (onList) next.delete(media.id);
    else next.add(media.id);
    const withIds = (ids) => {
      const doc = { ...refs.settings, watchlistIds: uniqueIds(null, ids) };
      refs.settings = doc;
      return doc;
    };
    set({ watchSet: next, settings: withIds([...next]) });
    let answer;
    try {
      answer = await api.addToWatchlist({ itemId: media.id });
    } catch (error) {
      answer = { ok: false, message: errorText(error) };
    }
    if (isOk(answer)) {
      loadPlaylists();
    } else {
      set({ watchSet: before, settings: withIds([...before]) });
      errorToast(answer && answer.message);
    }
  }

  async function removeResume(media) {
    if (!media) return;
    let answer;
    try {
      answer = await api.clearResume({ itemId: media.id, sourceServerId: media.sourceServerId });
    } catch (error) {
      answer = { ok: false, message: errorText(error) };
    }
    if (isOk(answer)) loadHome();
    else errorToast(answer && answer.message);
  }

  // --- playback ------------------------------------------------------------

  // The held detail belongs to this play only when the media is the
  // detail's own title or one of its episodes; any other title is played
  // with the native side's own choice of version.
  function detailFor(media) {
    const { detail } = get();
    if (!detail || !nonEmptyList(detail.resources) || !media) return null;
    const own = detail.media && detail.media.id === media.id;
    const episode = listOf(detail.episodes).some((item) => item.id === media.id);
    return own || episode ? detail : null;
  }

  async function playMedia(media, parentMedia, mediaSourceId) {
    if (!media) return;
    const used = detailFor(media);
    const { detailMedia, selectedResourceId } = get();
    let parent = parentMedia || null;
    if (!parent && media.mediaType === 'episode' && detailMedia) {
      if (media.seriesId === detailMedia.id || media.parentId === detailMedia.id) parent = detailMedia;
    }
    let resource = null;
    if (used) {
      const resources = listOf(used.resources);
      resource =
        resources.find(
          (item) =>
            (mediaSourceId && item.mediaSourceId === mediaSourceId) ||
            (mediaSourceId && item.resourceId === mediaSourceId) ||
            (selectedResourceId && item.resourceId === selectedResourceId),
        ) || resources[0];
    }
    // Read afresh: the player window saves its own choices meanwhile.
    const settings = await rereadSettings();
    let answer;
    try {
      answer = await api.openPlayerWindow({
        media: mediaSourceId ? { ...media, mediaSourceId } : media,
        parentMedia: parent,
        episodes: used ? listOf(used.episodes) : [],
        mediaSourceId,
        resource,
        playerSettings: playerSettingsOf(settings),
      });
    } catch (error) {
      answer = { ok: false, message: errorText(error) };
    }
    if (!isOk(answer)) errorToast(answer && answer.message);
  }

  async function playExternally(media) {
    if (!media) return;
    let answer;
    try {
      answer = await api.playExternal({
        url: media.playUrl || '',
        title: media.title,
        mpvPath: refs.settings.mpvPath,
      });
    } catch (error) {
      answer = { ok: false, message: errorText(error) };
    }
    if (!isOk(answer)) errorToast(answer && answer.message);
  }

  async function fetchCandidates(media) {
    try {
      return await api.getAggregatedResourceCandidates({ media });
    } catch (error) {
      return { ok: false, message: errorText(error) };
    }
  }

  async function openResourcePicker(media) {
    set({ resourceCandidates: [], pickerOpen: true });
    const answer = await fetchCandidates(media);
    if (isOk(answer) && nonEmptyList(answer.data)) {
      set({ resourceCandidates: answer.data });
      return;
    }
    const { detail } = get();
    if (detail && nonEmptyList(detail.resources)) {
      const target = media && media.mediaType === 'episode' ? media : detail.media;
      const active = selectActiveServer(refs.settings);
      const candidates = detail.resources.map((resource) => ({
        id: `${target.id}::${resource.resourceId}`,
        serverId: resource.sourceServerId || refs.settings.activeServerId || 'current',
        serverName:
          resource.sourceServerName || (active && active.name) || resource.serverName || uiTexts.common.server,
        serverIcon: resource.sourceServerIcon || (active ? active.icon : ''),
        media: target,
        resource,
      }));
      set({ resourceCandidates: candidates });
      return;
    }
    errorToast((answer && answer.message) || uiTexts.common.sourceUnavailable);
  }

  async function openHeroResourcePicker(media) {
    await openDetail(media, '', '', 'home', 0);
    set({ resourceCandidates: [], pickerOpen: true });
    const answer = await fetchCandidates(media);
    if (isOk(answer) && nonEmptyList(answer.data)) set({ resourceCandidates: answer.data });
    else errorToast((answer && answer.message) || uiTexts.common.sourceUnavailable);
  }

  const closeResourcePicker = () => set({ pickerOpen: false });
  const selectResource = (resourceId) => set({ selectedResourceId: resourceId });

  // --- refresh ---------------------------------------------------------------

  async function refreshView() {
    const state = get();
    switch (state.view) {
      case 'home':
        await loadHome();
        break;
      case 'browse': {
        const { parentId } = state.browseState;
        if (!parentId) break;
        refs.categoryRequest += 1;
        const request = refs.categoryRequest;
        let answer;
        try {
          answer = await api.getEmbyLibraryItems({ parentId, startIndex: 0, limit: 50, includeItemTypes: 'Movie,Series' });
        } catch (error) {
          answer = { ok: false, message: errorText(error) };
        }
        if (request !== refs.categoryRequest) break;
        if (isOk(answer) && answer.data) {
          set((current) => ({
            browseState: { ...current.browseState, items: listOf(answer.data.items), total: answer.data.total || 0 },
          }));
        } else {
          errorToast(answer && answer.message);
        }
        break;
      }
      case 'detail':
        if (state.detailMedia) {
          await openDetail(
            state.detailMedia,
            state.selectedSeasonId,
            state.selectedEpisodeId,
            refs.detailReturnView,
            refs.detailReturnZone,
          );
        }
        break;
      case 'playlists':
        await Promise.all([loadPlaylists(), loadAggregatedFavorites()]);
        break;
      case 'search':
        await runSearch();
        break;
      case 'grouped':
        await refreshGrouped(state.groupedState);
        break;
      case 'servers':
        await probeAllServers();
        break;
      default:
        break;
    }
    loadTraktCalendar();
    loadAggregatedContinue();
    loadAggregatedFavorites();
  }

  async function refreshGrouped(groupedState) {
    const title = groupedState.title || '';
    if (title === uiTexts.home.continueWatching) {
      set((state) => ({ groupedState: { ...state.groupedState, kind: 'continue' } }));
      await loadGroupedContinue();
      return;
    }
    if (!title.includes(uiTexts.common.favorite)) return;
    refs.groupedRequest += 1;
    const request = refs.groupedRequest;
    let answer;
    try {
      answer = await api.getAggregatedFavorites();
    } catch (error) {
      answer = { ok: false, message: errorText(error) };
    }
    if (request !== refs.groupedRequest) return;
    if (!isOk(answer)) {
      errorToast(answer && answer.message);
      return;
    }
    const groups = listOf(answer.data);
    set((state) => ({
      aggregatedFavoriteGroups: groups,
      groupedState: { ...state.groupedState, groups, kind: 'media' },
    }));
  }

  async function probeAllServers() {
    const servers = listOf(refs.settings.servers).filter((server) => server && server.accessToken);
    const answers = await Promise.all(
      servers.map((server) => api.probeServerStats({ serverId: server.id }).catch(() => null)),
    );
    const withSettings = answers.filter((answer) => answer && answer.settings);
    if (withSettings.length > 0) setSettings(withSettings[withSettings.length - 1].settings);
  }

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
    refs.categories = [];
    refs.rows = [];
    refs.rowFillBusy = null;
    set({
      homeLoading: true,
      homeData: emptyHomeData,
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

  // The servers page hands whole documents; only the keys it changed are
  // saved, so keys written meanwhile by others survive. A failed save is
  // the caller's to report.
  async function applySettingsChange(doc) {
    const saved = await api.saveSettings(changedKeys(refs.settings, doc));
    refs.activeServerId = (saved && saved.activeServerId) || '';
    setSettings(saved);
    if (saved && saved.activeServerId) await loadHome();
    return saved;
  }

  // The settings page saved its own edits and hands the saved document.
  function settingsSaved(doc) {
    setSettings(doc);
    if (hasAccessToken(doc)) loadHome();
    if (doc && doc.traktEnabled) loadTraktCalendar();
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
    disposed = false;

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
      .then((doc) => {
        if (!live || !doc) return;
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

  function dispose() {
    disposed = true;
    timers.forEach((timer) => clearTimeout(timer));
    timers.clear();
  }

  return {
    // frame
    start,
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
    setQuery,
    runSearch,
    pickSearchHistory,
    deleteSearchHistory,
    clearSearchHistory,
    switchServer,
    applySettingsChange,
    settingsSaved,
    handleDeepLink,
    // loaders
    loadHome,
    loadMoreLibraryRows,
    fillEmptyRows,
    loadPlaylists,
    loadAggregatedContinue,
    loadAggregatedFavorites,
    loadTraktCalendar,
    orderGroupsByServer,
    replaceTrends,
    // navigation
    openCategory,
    openHomeRow,
    openGrouped,
    openWatchlist,
    openDetail,
    openResumeDetail,
    openCalendarItem,
    changeSeason,
    changeEpisode,
    reloadDetail,
    // detail actions
    markPlayed,
    markPlayedToHere,
    markSeasonPlayed,
    clearProgress,
    toggleFavorite,
    toggleWatchlist,
    removeResume,
    playMedia,
    playExternally,
    openResourcePicker,
    openHeroResourcePicker,
    closeResourcePicker,
    selectResource,
    refreshView,
  };
}
