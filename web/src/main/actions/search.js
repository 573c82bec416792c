// The top bar's search with its history.
import * as api from '../../api/commands.js';
import { SEARCH_HISTORY_LIMIT } from '../../texts.js';
import { errorText, isOk, listOf } from '../loaderSupport.js';
import { setSettings } from './settingsDoc.js';
import { errorToast } from './toast.js';
import { switchView } from './views.js';

const historyOf = (settings) => listOf(settings && settings.searchHistory);

// Saves only the history: the player window and native commands write
// other keys meanwhile, and a whole-document save would undo them.
function saveHistory(s, history) {
  setSettings(s, { ...s.refs.settings, searchHistory: history });
  api
    .saveSettings({ searchHistory: history })
    .then((saved) => setSettings(s, saved))
    .catch(() => {});
}

export async function runSearch(s, text) {
  const query = String(text === undefined ? s.get().query : text).trim();
  if (!query) return;
  const history = [query, ...historyOf(s.refs.settings).filter((entry) => entry !== query)].slice(0, SEARCH_HISTORY_LIMIT);
  if (text !== undefined) s.set({ query });
  saveHistory(s, history);
  s.set({ searchItems: [], searchGroups: [] });
  switchView(s, 'search');
  let answer;
  try {
    answer = s.refs.settings.aggregateSearchEnabled
      ? await api.searchEmbyAggregated({ query, limit: 60 })
      : await api.searchEmby({ query, startIndex: 0, limit: 120 });
  } catch (error) {
    answer = { ok: false, message: errorText(error) };
  }
  if (s.refs.settings.aggregateSearchEnabled) {
    s.set({ searchGroups: isOk(answer) ? listOf(answer.data) : [] });
  } else {
    s.set({ searchItems: isOk(answer) && answer.data ? listOf(answer.data.items) : [] });
  }
  if (!isOk(answer)) errorToast(s, answer && answer.message);
}

export const pickSearchHistory = (s, entry) => runSearch(s, entry);

export function deleteSearchHistory(s, entry) {
  saveHistory(
    s,
    historyOf(s.refs.settings).filter((item) => item !== entry),
  );
}

export function clearSearchHistory(s) {
  saveHistory(s, []);
}

export const setQuery = (s, query) => s.set({ query });
