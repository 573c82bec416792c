// The window's start: the settings, the loaders they call for, the theme
// of the system, and the events (playback reports, deep links); and the
// Trakt return address those links carry.
import * as api from '../../api/commands.js';
import { getCurrentDeepLinks, onDeepLinkOpenUrl } from '../../api/bridge.js';
import { uiTexts } from '../../texts.js';
import { watchlistIdsOf } from '../helpers.js';
import { hasAccessToken } from '../mainState.js';
import { errorText, isOk, listOf, splitSettingsNotice, traktReturnOf } from '../loaderSupport.js';
import { loadHome } from './home.js';
import { loadAggregatedContinue, loadAggregatedFavorites, loadTraktCalendar } from './lists.js';
import { rereadSettings, setSettings } from './settingsDoc.js';
import { showToast, tellKeptSettingsCopy } from './toast.js';

export async function handleDeepLink(s, address) {
  const { refs } = s;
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
    setSettings(s, answer.data);
    showToast(s, 'ok', answer.message);
    s.set({ traktNotice: { id, ok: true, message: answer.message || uiTexts.actions.traktLinked } });
    loadTraktCalendar(s);
  } else {
    const message = answer && answer.message;
    showToast(s, 'error', message);
    s.set({ traktNotice: { id, ok: false, message: message || uiTexts.actions.traktFailed } });
  }
}

const handleDeepLinks = (s, list) => listOf(list).forEach((address) => handleDeepLink(s, address));

function followSystemTheme(s, cleanups) {
  if (typeof window === 'undefined' || typeof window.matchMedia !== 'function') return;
  const query = window.matchMedia('(prefers-color-scheme: light)');
  if (!query) return;
  s.set({ prefersLight: Boolean(query.matches) });
  const onChange = (event) => s.set({ prefersLight: Boolean(event.matches) });
  if (typeof query.addEventListener === 'function') {
    query.addEventListener('change', onChange);
    cleanups.push(() => query.removeEventListener('change', onChange));
  }
}

// Runs the start-up steps in order and answers a function that ends every
// subscription and listener.
export function start(s) {
  const cleanups = [];
  let live = true;
  s.revive();

  followSystemTheme(s, cleanups);

  api
    .getSettings()
    .then((answer) => {
      if (!live || !answer) return;
      const { doc, keptCopy } = splitSettingsNotice(answer);
      if (keptCopy) tellKeptSettingsCopy(s, keptCopy);
      s.refs.activeServerId = doc.activeServerId || '';
      setSettings(s, doc);
      if (hasAccessToken(doc)) loadHome(s);
      s.set({ watchSet: new Set(watchlistIdsOf(doc)) });
      if (doc.traktEnabled) loadTraktCalendar(s);
      if (doc.aggregateContinueWatchingEnabled) loadAggregatedContinue(s);
      if (doc.aggregateFavoritesEnabled) loadAggregatedFavorites(s);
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
      rereadSettings(s);
      loadHome(s);
      loadAggregatedContinue(s);
    }),
  );

  getCurrentDeepLinks()
    .then((list) => {
      if (live) handleDeepLinks(s, list);
    })
    .catch(() => {});
  subscribe(onDeepLinkOpenUrl((list) => handleDeepLinks(s, list)));
  subscribe(api.onDeepLink((list) => handleDeepLinks(s, list)));

  return () => {
    live = false;
    cleanups.splice(0).forEach((cleanup) => cleanup());
  };
}

// The title bar's minimise, maximise and close buttons.
export function controlWindow(s, action) {
  Promise.resolve()
    .then(() => api.mainWindowControl({ action }))
    .catch(() => {});
}
