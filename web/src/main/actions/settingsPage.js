// The settings page: its saves and the commands behind its buttons.
import * as api from '../../api/commands.js';
import { hasAccessToken } from '../mainState.js';
import { loadHome } from './home.js';
import { loadTraktCalendar } from './lists.js';
import { setSettings } from './settingsDoc.js';

// The settings page saved its own edits and hands the saved document.
export function settingsSaved(s, doc) {
  setSettings(s, doc);
  if (hasAccessToken(doc)) loadHome(s);
  if (doc && doc.traktEnabled) loadTraktCalendar(s);
  // An unlinked account's calendar must not stay on the home page.
  else if (doc) s.set({ calendarItems: [] });
}

// The page's own commands; it reads their answers itself.
export const saveSettingsPatch = (s, patch) => api.saveSettings(patch);
export const chooseMpv = () => api.selectMpv();
export const openLogDirectory = () => api.openLogDirectory();
export const checkTmdbConnection = (s, payload) => api.checkTmdbConnection(payload);
export const openTraktAuth = () => api.openTraktAuth();
