// Switching between the window's views, and the way back from each page.
import { hasAccessToken } from '../mainState.js';
import { VIEW_SWITCH_MS, afterTwoFrames, restoreScroll } from '../loaderSupport.js';
import { loadHome } from './home.js';
import { loadAggregatedFavorites, loadPlaylists } from './lists.js';

export function enterView(s, next) {
  const previous = s.get().view;
  if (previous === next) return;
  s.refs.previousView = previous;
  s.set({ view: next });
  // The home page is reloaded on every return to it.
  if (next === 'home' && hasAccessToken(s.refs.settings)) loadHome(s);
  if (next === 'playlists' && hasAccessToken(s.refs.settings)) {
    loadPlaylists(s);
    loadAggregatedFavorites(s);
  }
}

// Leaves the current page for 160 ms before the target shows; of several
// switches in that time the last timer to fire decides.
export function switchView(s, target) {
  if (target === s.get().view) return;
  s.set({ pickerOpen: false, leaving: true });
  const timer = s.later(VIEW_SWITCH_MS, () => {
    s.viewTimers.delete(timer);
    enterView(s, target);
    s.set({ leaving: false });
  });
  s.viewTimers.add(timer);
}

// Drops the switches still waiting (the server switch sets its view at
// once and must not be overtaken by an older one).
export function cancelViewSwitch(s) {
  s.viewTimers.forEach((timer) => s.cancel(timer));
  s.viewTimers.clear();
}

export function setHomeZone(s, zone) {
  s.set({ homeZone: zone });
}

export function openHomeZone(s, zone) {
  setHomeZone(s, zone);
  switchView(s, 'home');
}

export function openSettings(s) {
  s.refs.settingsReturnView = s.get().view;
  switchView(s, 'settings');
}

export const openServers = (s) => switchView(s, 'servers');
export const openPlaylists = (s) => switchView(s, 'playlists');
export const backHome = (s) => switchView(s, 'home');

export function backFromSettings(s) {
  switchView(s, s.refs.settingsReturnView || 'home');
}

export function backFromBrowse(s) {
  const { browseState } = s.get();
  const target = browseState.returnView || 'home';
  switchView(s, target);
  if (target === 'home') {
    const zone = browseState.returnHomeZone ?? 2;
    setHomeZone(s, zone);
    if (zone === 2) {
      const top = s.refs.zoneThreeScroll;
      // The zone is mounted once the view has switched.
      s.later(VIEW_SWITCH_MS, () => afterTwoFrames(() => restoreScroll('.zone-three', top)));
    }
  }
}

export function backFromGrouped(s) {
  const { groupedState } = s.get();
  const target = groupedState.returnView || 'home';
  switchView(s, target);
  if (target === 'home') setHomeZone(s, groupedState.returnHomeZone ?? 0);
}

export function backFromDetail(s) {
  const target = s.refs.detailReturnView;
  if (target === 'browse') {
    switchView(s, 'browse');
    const top = s.refs.browseScroll;
    s.later(VIEW_SWITCH_MS, () => afterTwoFrames(() => restoreScroll('.browse-page', top)));
  } else if (target === 'playlists' || target === 'grouped' || target === 'search') {
    switchView(s, target);
  } else {
    setHomeZone(s, s.refs.detailReturnZone);
    switchView(s, 'home');
  }
}
