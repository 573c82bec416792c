// The detail page's played state and progress: shown at once, and the
// detail loaded again when the server refuses a change.
import * as api from '../../api/commands.js';
import { errorText, isOk, listOf } from '../loaderSupport.js';
import { reloadDetail } from './detail.js';
import { errorToast } from './toast.js';

function patchDetailMedia(s, ids, patch) {
  s.set((state) => {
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

async function sendPlayed(s, items, played) {
  const answers = await Promise.all(
    items.map((item) =>
      api
        .setPlayedState({ itemId: item.id, played, sourceServerId: item.sourceServerId })
        .catch((error) => ({ ok: false, message: errorText(error) })),
    ),
  );
  const failure = answers.find((answer) => !isOk(answer));
  if (failure) {
    errorToast(s, failure && failure.message);
    reloadDetail(s);
  }
}

export function markPlayed(s, media, played) {
  if (!media) return Promise.resolve();
  patchDetailMedia(s, new Set([media.id]), playedPatch(played));
  return sendPlayed(s, [media], played);
}

export function markPlayedToHere(s, episode) {
  const { detail } = s.get();
  const episodes = listOf(detail && detail.episodes);
  const index = episode ? episodes.findIndex((item) => item.id === episode.id) : -1;
  if (index <= 0) return Promise.resolve();
  const before = episodes.slice(0, index);
  patchDetailMedia(s, new Set(before.map((item) => item.id)), playedPatch(true));
  return sendPlayed(s, before, true);
}

export function markSeasonPlayed(s, episodes) {
  const list = listOf(episodes);
  if (list.length === 0) return Promise.resolve();
  patchDetailMedia(s, new Set(list.map((item) => item.id)), playedPatch(true));
  return sendPlayed(s, list, true);
}

export async function clearProgress(s, media) {
  if (!media) return;
  patchDetailMedia(s, new Set([media.id]), { progress: 0, progressTicks: 0, played: false });
  let answer;
  try {
    answer = await api.clearResume({ itemId: media.id, sourceServerId: media.sourceServerId });
  } catch (error) {
    answer = { ok: false, message: errorText(error) };
  }
  if (!isOk(answer)) {
    errorToast(s, answer && answer.message);
    reloadDetail(s);
  }
}
