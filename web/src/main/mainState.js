// The main window's state: one small store holding the rendered state (each
// member replaced as a whole, records copied, never changed in place) and
// the references the loaders read without causing a redraw. Each component
// reads its own part through useMainState (MainStore.jsx) and draws again
// only when that part changes; the actions (loaders.js) are plain
// functions over the store, so they run in tests without React.
import { defaultUiSettings, emptyHomeData, uiTexts } from '../texts.js';
import { applyLocalHomeState, applyLocalMediaState, watchlistIdsOf } from './helpers.js';
import { createCarouselProgress } from './pages/home/carouselTimer.js';

export const VIEWS = Object.freeze(['home', 'browse', 'detail', 'search', 'grouped', 'playlists', 'servers', 'settings']);

export const idleToast = Object.freeze({ tone: 'idle', message: '' });

export const initialBrowseState = () => ({ title: uiTexts.nav.library, items: [] });
export const initialGroupedState = () => ({ title: uiTexts.nav.grouped, groups: [], kind: 'media' });

export function initialMainState() {
  return {
    view: 'home',
    leaving: false,
    homeZone: 0,
    settings: defaultUiSettings,
    query: '',
    toast: idleToast,
    traktNotice: null,
    homeData: emptyHomeData,
    libraryRows: [],
    rowsLoading: false,
    homeLoading: false,
    // the last home load of the active server failed: {message}, else null
    homeFailure: null,
    browseState: initialBrowseState(),
    groupedState: initialGroupedState(),
    detailMedia: null,
    detail: null,
    selectedSeasonId: '',
    selectedEpisodeId: '',
    selectedResourceId: '',
    searchItems: [],
    searchGroups: [],
    aggregatedContinueGroups: [],
    aggregatedFavoriteGroups: [],
    resourceCandidates: [],
    pickerOpen: false,
    // the resource picker's lookup has ended (with or without versions)
    resourceLookupDone: false,
    playlists: [],
    calendarItems: [],
    carouselIndex: 0,
    // item id -> favourite state the user set since the page was loaded
    favoriteOverrides: {},
    // item ids on the local watch list
    watchSet: new Set(),
    prefersLight: false,
  };
}

// Values read by the loaders at the moment they run; changing them redraws
// nothing.
export function initialRefs() {
  return {
    settings: defaultUiSettings,
    activeServerId: '',
    homeGeneration: 0,
    rows: [],
    categories: [],
    rowFillBusy: false,
    wheelAccumulator: 0,
    zoneCooldownUntil: 0,
    zoneThreeScroll: 0,
    browseScroll: 0,
    detailReturnView: 'home',
    detailReturnZone: 0,
    settingsReturnView: 'home',
    previousView: 'home',
    // Request counters of the loaders whose late answers must not replace
    // the page the user has moved on to.
    detailRequest: 0,
    categoryRequest: 0,
    groupedRequest: 0,
    // Return-address codes already exchanged in this page's lifetime.
    exchangedCodes: new Set(),
    // The current hero's share of its interval, ticking every 120 ms: the
    // hero's dots follow it by themselves, the window does not redraw.
    carouselProgress: createCarouselProgress(),
  };
}

export function createMainStore() {
  let state = initialMainState();
  const listeners = new Set();
  return {
    refs: initialRefs(),
    getState() {
      return state;
    },
    // patch: an object of members, or a function of the current state
    // answering one (functional updates see every earlier change).
    setState(patch) {
      const changes = typeof patch === 'function' ? patch(state) : patch;
      if (!changes) return;
      const keys = Object.keys(changes);
      if (keys.every((key) => Object.is(state[key], changes[key]))) return;
      state = { ...state, ...changes };
      listeners.forEach((listener) => listener());
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}

// Derived values.
export function selectHomeShown(state) {
  return applyLocalHomeState(state.homeData, state.favoriteOverrides, state.watchSet);
}

export function selectPlaylistsShown(state) {
  return state.playlists.map((group) => ({
    ...group,
    items: (Array.isArray(group.items) ? group.items : []).map((item) =>
      applyLocalMediaState(item, state.favoriteOverrides, state.watchSet),
    ),
  }));
}

export function selectDetailShown(state) {
  const { detail } = state;
  if (!detail) return null;
  const apply = (media) => applyLocalMediaState(media, state.favoriteOverrides, state.watchSet);
  const list = (items) => (Array.isArray(items) ? items.map(apply) : []);
  return {
    ...detail,
    media: apply(detail.media),
    seasons: list(detail.seasons),
    episodes: list(detail.episodes),
    collection: list(detail.collection),
    similar: list(detail.similar),
  };
}

// The derived values as the pages read them: computed again only when one
// of their inputs changes, so a page drawn for another reason keeps the
// same lists.
function memoOn(inputsOf, compute) {
  let inputs = null;
  let value;
  return (state) => {
    const next = inputsOf(state);
    if (inputs && next.every((input, index) => Object.is(input, inputs[index]))) return value;
    inputs = next;
    value = compute(state);
    return value;
  };
}

const localInputs = (member) => (state) => [state[member], state.favoriteOverrides, state.watchSet];
export const shownHome = memoOn(localInputs('homeData'), selectHomeShown);
export const shownPlaylists = memoOn(localInputs('playlists'), selectPlaylistsShown);
export const shownDetail = memoOn(localInputs('detail'), selectDetailShown);

export function selectHero(homeShown, carouselIndex) {
  const carousel = homeShown && Array.isArray(homeShown.carousel) ? homeShown.carousel : [];
  return carousel[carouselIndex] || (homeShown && homeShown.hero) || null;
}

export function selectActiveServer(settings) {
  const servers = settings && Array.isArray(settings.servers) ? settings.servers : [];
  return servers.find((server) => server && server.id === settings.activeServerId) || null;
}

export function hasAccessToken(settings) {
  return Boolean(settings && typeof settings.embyAccessToken === 'string' && settings.embyAccessToken);
}

export function watchSetOf(settings) {
  return new Set(watchlistIdsOf(settings));
}

export function isLightTheme(settings, prefersLight) {
  const mode = settings && settings.themeMode;
  return mode === 'light' || (mode === 'system' && Boolean(prefersLight));
}
