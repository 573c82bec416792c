// The grouped page: lists grouped by server (continue watching over every
// server, favourites). Its request counter lets only the newest answer
// replace what the user sees.
import * as api from '../../api/commands.js';
import { uiTexts } from '../../texts.js';
import { errorText, isOk, listOf } from '../loaderSupport.js';
import { orderGroupsByServer } from './lists.js';
import { errorToast } from './toast.js';
import { switchView } from './views.js';

export function openGrouped(s, title, groups, returnView = s.get().view, returnHomeZone = s.get().homeZone) {
  s.refs.groupedRequest += 1;
  s.set({ groupedState: { title, groups: listOf(groups), returnView, returnHomeZone, kind: 'media' } });
  switchView(s, 'grouped');
}

// The home page's continue row over every server, shown at once from what
// is held and replaced by a fresh load.
export function openContinueGroups(s) {
  const groups = orderGroupsByServer(s, s.get().aggregatedContinueGroups);
  s.set({
    aggregatedContinueGroups: groups,
    groupedState: {
      title: uiTexts.home.continueWatching,
      groups,
      returnView: 'home',
      returnHomeZone: 0,
      kind: 'continue',
    },
  });
  switchView(s, 'grouped');
  return loadGroupedContinue(s);
}

export async function loadGroupedContinue(s) {
  const { refs } = s;
  refs.groupedRequest += 1;
  const request = refs.groupedRequest;
  let answer;
  try {
    answer = await api.getAggregatedContinueWatching();
  } catch (error) {
    if (request === refs.groupedRequest) errorToast(s, errorText(error) || uiTexts.home.connectFirst);
    return;
  }
  if (request !== refs.groupedRequest) return;
  if (!isOk(answer)) {
    errorToast(s, (answer && answer.message) || uiTexts.home.connectFirst);
    return;
  }
  const groups = orderGroupsByServer(s, answer.data);
  s.set((state) =>
    state.groupedState.kind === 'continue'
      ? { aggregatedContinueGroups: listOf(answer.data), groupedState: { ...state.groupedState, groups } }
      : { aggregatedContinueGroups: listOf(answer.data) },
  );
}

export async function refreshGrouped(s, groupedState) {
  const { refs } = s;
  const title = groupedState.title || '';
  if (title === uiTexts.home.continueWatching) {
    s.set((state) => ({ groupedState: { ...state.groupedState, kind: 'continue' } }));
    await loadGroupedContinue(s);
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
    errorToast(s, answer && answer.message);
    return;
  }
  const groups = listOf(answer.data);
  s.set((state) => ({
    aggregatedFavoriteGroups: groups,
    groupedState: { ...state.groupedState, groups, kind: 'media' },
  }));
}
