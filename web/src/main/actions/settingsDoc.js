// The page's copy of the settings document.
import * as api from '../../api/commands.js';
import { hasAccessToken, watchSetOf } from '../mainState.js';
import { splitSettingsNotice } from '../loaderSupport.js';
import { loadAggregatedContinue, loadAggregatedFavorites, loadPlaylists } from './lists.js';
import { tellKeptSettingsCopy } from './toast.js';

// Every document the native side answers replaces the page's copy. A
// change of the access token or of the aggregated continue switch
// triggers the loaders that depend on them.
export function setSettings(s, doc) {
  if (!doc || typeof doc !== 'object') return;
  const before = s.refs.settings;
  s.refs.settings = doc;
  s.set({ settings: doc });
  const tokenChanged = (before.embyAccessToken || '') !== (doc.embyAccessToken || '');
  const aggregateChanged =
    Boolean(before.aggregateContinueWatchingEnabled) !== Boolean(doc.aggregateContinueWatchingEnabled);
  if (tokenChanged && s.get().view === 'playlists' && hasAccessToken(doc)) {
    loadPlaylists(s);
    loadAggregatedFavorites(s);
  }
  if ((tokenChanged || aggregateChanged) && doc.aggregateContinueWatchingEnabled && hasAccessToken(doc)) {
    loadAggregatedContinue(s);
  }
}

// Re-reads the stored document: the player window and native commands
// write keys (skip markers, remembered tracks, the watch list) behind the
// page's back.
export async function rereadSettings(s) {
  try {
    const { doc, keptCopy } = splitSettingsNotice(await api.getSettings());
    if (keptCopy) tellKeptSettingsCopy(s, keptCopy);
    if (doc && typeof doc === 'object') {
      setSettings(s, doc);
      s.set({ watchSet: watchSetOf(doc) });
      return doc;
    }
  } catch {
    // The page keeps its copy.
  }
  return s.refs.settings;
}
