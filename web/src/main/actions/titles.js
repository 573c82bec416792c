// The actions every page offers on a title: favourite and watch list
// (shown at once, turned back on a failure), removing a resume point,
// and playback in the player window or in an outside player.
import * as api from '../../api/commands.js';
import { uniqueIds } from '../helpers.js';
import { errorText, isOk, listOf, nonEmptyList, playerSettingsOf } from '../loaderSupport.js';
import { loadHome } from './home.js';
import { loadAggregatedFavorites, loadPlaylists } from './lists.js';
import { rereadSettings } from './settingsDoc.js';
import { errorToast } from './toast.js';

export async function toggleFavorite(s, media) {
  if (!media) return;
  const overrides = s.get().favoriteOverrides;
  const shown = Object.prototype.hasOwnProperty.call(overrides, media.id)
    ? Boolean(overrides[media.id])
    : Boolean(media.isFavorite);
  const favorite = !shown;
  s.set((state) => ({ favoriteOverrides: { ...state.favoriteOverrides, [media.id]: favorite } }));
  let answer;
  try {
    answer = await api.setFavorite({ itemId: media.id, favorite, sourceServerId: media.sourceServerId });
  } catch (error) {
    answer = { ok: false, message: errorText(error) };
  }
  if (isOk(answer)) {
    loadHome(s);
    loadPlaylists(s);
    loadAggregatedFavorites(s);
  } else {
    s.set((state) => ({ favoriteOverrides: { ...state.favoriteOverrides, [media.id]: shown } }));
    errorToast(s, answer && answer.message);
  }
}

export async function toggleWatchlist(s, media) {
  if (!media) return;
  const { refs } = s;
  const before = s.get().watchSet;
  const onList = Boolean(media.inWatchlist) || before.has(media.id);
  const next = new Set(before);
  if (onList) next.delete(media.id);
  else next.add(media.id);
  const withIds = (ids) => {
    const doc = { ...refs.settings, watchlistIds: uniqueIds(null, ids) };
    refs.settings = doc;
    return doc;
  };
  s.set({ watchSet: next, settings: withIds([...next]) });
  let answer;
  try {
    answer = await api.addToWatchlist({ itemId: media.id });
  } catch (error) {
    answer = { ok: false, message: errorText(error) };
  }
  if (isOk(answer)) {
    loadPlaylists(s);
  } else {
    s.set({ watchSet: before, settings: withIds([...before]) });
    errorToast(s, answer && answer.message);
  }
}

export async function removeResume(s, media) {
  if (!media) return;
  let answer;
  try {
    answer = await api.clearResume({ itemId: media.id, sourceServerId: media.sourceServerId });
  } catch (error) {
    answer = { ok: false, message: errorText(error) };
  }
  if (isOk(answer)) loadHome(s);
  else errorToast(s, answer && answer.message);
}

// The held detail belongs to this play only when the media is the
// detail's own title or one of its episodes; any other title is played
// with the native side's own choice of version.
function detailFor(s, media) {
  const { detail } = s.get();
  if (!detail || !nonEmptyList(detail.resources) || !media) return null;
  const own = detail.media && detail.media.id === media.id;
  const episode = listOf(detail.episodes).some((item) => item.id === media.id);
  return own || episode ? detail : null;
}

export async function playMedia(s, media, parentMedia, mediaSourceId) {
  if (!media) return;
  const used = detailFor(s, media);
  const { detailMedia, selectedResourceId } = s.get();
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
  const settings = await rereadSettings(s);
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
  if (!isOk(answer)) errorToast(s, answer && answer.message);
}

export async function playExternally(s, media) {
  if (!media) return;
  let answer;
  try {
    answer = await api.playExternal({
      url: media.playUrl || '',
      title: media.title,
      mpvPath: s.refs.settings.mpvPath,
    });
  } catch (error) {
    answer = { ok: false, message: errorText(error) };
  }
  if (!isOk(answer)) errorToast(s, answer && answer.message);
}
