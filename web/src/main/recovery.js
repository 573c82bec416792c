// When the main window's page process dies, the window loads the page again
// with "recovered=1" in its address. What the user was looking at (the view,
// the detail title, the search text, the scroll of the page's list) is kept
// in sessionStorage, which WebKit holds outside the page's process, so the
// reloaded page comes back to it and says what happened.
import { pageTexts } from '../texts.js';

const KEY = 'tavrin.main.restore';
const SETTLE_LIMIT_MS = 3000;
const SCROLL_LIMIT_MS = 4000;

export const isRecoveredLoad = (search) => /[?&]recovered=1(&|$)/.test(search || '');

// The title record the detail page was opened from, as plain data.
const compactMedia = (media) => JSON.parse(JSON.stringify(media));

export function restorePointOf(state) {
  const point = { view: state.view, homeZone: state.homeZone, query: state.query };
  if (state.view === 'detail' && state.detailMedia) {
    point.detail = {
      media: compactMedia(state.detailMedia),
      seasonId: state.selectedSeasonId || '',
      episodeId: state.selectedEpisodeId || '',
    };
  }
  if (state.view === 'browse' && state.browseState && state.browseState.parentId) {
    point.browse = { id: state.browseState.parentId, name: state.browseState.title };
  }
  return point;
}

function read(storage) {
  try {
    const point = JSON.parse(storage.getItem(KEY) || 'null');
    return point && typeof point === 'object' ? point : null;
  } catch {
    return null;
  }
}

function write(storage, point) {
  try {
    storage.setItem(KEY, JSON.stringify(point));
  } catch {
    // Without storage a reload starts at home.
  }
}

// Opens what the point describes, through the page's own actions.
export function restoreView(point, actions, store) {
  if (!point) return;
  if (point.query) actions.setQuery ? actions.setQuery(point.query) : store.setState({ query: point.query });
  switch (point.view) {
    case 'detail':
      if (point.detail && point.detail.media && point.detail.media.id) {
        actions.openDetail(point.detail.media, point.detail.seasonId, point.detail.episodeId, 'home', point.homeZone || 0);
      }
      break;
    case 'search':
      if (point.query) actions.runSearch(point.query);
      break;
    case 'browse':
      if (point.browse) actions.openCategory(point.browse);
      break;
    case 'playlists':
      actions.openPlaylists();
      break;
    case 'servers':
      actions.openServers();
      break;
    case 'settings':
      actions.openSettings();
      break;
    default:
      actions.setHomeZone(point.homeZone || 0);
  }
}

// Keeps the restore point current and, on a recovered load, restores it
// once the settings have arrived. Answers a function that stops both.
export function startRecovery(store, actions, { storage = window.sessionStorage, location = window.location } = {}) {
  const cleanups = [];
  let point = read(storage);
  let scroll = point && point.scroll ? point.scroll : null;
  let restoring = isRecoveredLoad(location.search) && point !== null;
  let last = null;

  const save = () => {
    const state = store.getState();
    const key = [
      state.view,
      state.homeZone,
      state.query,
      state.detailMedia,
      state.selectedSeasonId,
      state.selectedEpisodeId,
      state.browseState,
    ];
    if (last && key.every((value, index) => Object.is(value, last[index]))) return;
    last = key;
    if (restoring) return;
    const next = restorePointOf(state);
    if (scroll && scroll.view === next.view) next.scroll = scroll;
    else scroll = null;
    write(storage, next);
  };

  // The scroll of the list the user moved last, with the view it belongs to.
  const onScroll = (event) => {
    const target = event.target;
    if (restoring || !target || !target.classList || !target.classList.length) return;
    scroll = { view: store.getState().view, selector: `.${target.classList[0]}`, top: target.scrollTop };
    write(storage, { ...restorePointOf(store.getState()), scroll });
  };
  document.addEventListener('scroll', onScroll, true);
  cleanups.push(() => document.removeEventListener('scroll', onScroll, true));

  if (restoring) {
    const kept = point;
    let done = false;
    const finish = () => {
      if (done) return;
      done = true;
      // The mark goes once used: a later reload of the page is not a
      // recovery.
      if (window.history && typeof window.history.replaceState === 'function') {
        const search = location.search
          .replace(/([?&])recovered=1(&|$)/, (_, lead, tail) => (tail ? lead : ''))
          .replace(/^\?$/, '');
        window.history.replaceState(window.history.state, '', `${location.pathname}${search}${location.hash}`);
      }
      restoreView(kept, actions, store);
      actions.showToast('ok', pageTexts.recovery.pageRecovered);
      restoring = false;
      last = null;
      if (kept.scroll) restoreScrollLater(kept.scroll, store, cleanups);
    };
    const unsubscribe = store.subscribe(() => {
      if (store.getState().settings !== initialSettings) finish();
    });
    const initialSettings = store.getState().settings;
    const timer = setTimeout(finish, SETTLE_LIMIT_MS);
    cleanups.push(unsubscribe, () => clearTimeout(timer));
  }

  cleanups.push(store.subscribe(save));
  save();
  return () => cleanups.splice(0).forEach((cleanup) => cleanup());
}

// The list fills after its answer arrives: the scroll is set once the view
// is the kept one and the list is tall enough to hold the position.
function restoreScrollLater(scroll, store, cleanups) {
  const started = Date.now();
  const id = setInterval(() => {
    const element = store.getState().view === scroll.view ? document.querySelector(scroll.selector) : null;
    if (element && element.scrollHeight - element.clientHeight >= scroll.top) {
      element.scrollTop = scroll.top;
      clearInterval(id);
    } else if (Date.now() - started > SCROLL_LIMIT_MS) {
      clearInterval(id);
    }
  }, 100);
  cleanups.push(() => clearInterval(id));
}
