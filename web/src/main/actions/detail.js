// The detail page of one title: its load, the season and episode changes
// and the reload after a failed mark. Each keeps the detail request
// counter, so only the newest answer replaces what the user sees.
import * as api from '../../api/commands.js';
import { uiTexts } from '../../texts.js';
import {
  elementOf,
  errorText,
  isOk,
  listOf,
  nextFrame,
  nonEmptyList,
  normalTitle,
  restoreScroll,
  scrollTopOf,
} from '../loaderSupport.js';
import { errorToast } from './toast.js';
import { switchView } from './views.js';

async function findLibraryMatch(media) {
  const answer = await api.searchEmby({ query: media.title });
  const items = isOk(answer) && answer.data ? listOf(answer.data.items) : [];
  const tmdbId = media.tmdbId ? String(media.tmdbId) : '';
  return (
    (tmdbId && items.find((item) => item.tmdbId && String(item.tmdbId) === tmdbId)) ||
    items.find((item) => item.mediaType === media.mediaType && normalTitle(item.title) === normalTitle(media.title)) ||
    items.find((item) => item.mediaType === media.mediaType) ||
    null
  );
}

async function fetchDetail(args) {
  try {
    return await api.getEmbyDetail(args);
  } catch (error) {
    return { ok: false, message: errorText(error) };
  }
}

export async function openDetail(
  s,
  media,
  seasonId = '',
  episodeId = '',
  returnView = s.get().view,
  returnZone = s.get().homeZone,
) {
  const { refs } = s;
  if (!media) return;
  if (String(media.id || '').startsWith('tmdb-') && !media.embyId) {
    let match = null;
    try {
      match = await findLibraryMatch(media);
    } catch {
      match = null;
    }
    if (!match) {
      errorToast(s, uiTexts.common.sourceUnavailable);
      return;
    }
    await openDetail(s, match, '', '', returnView, returnZone);
    return;
  }

  refs.detailReturnView = returnView;
  refs.detailReturnZone = returnZone;
  if (returnView === 'browse') refs.browseScroll = scrollTopOf('.browse-page');
  refs.detailRequest += 1;
  const request = refs.detailRequest;
  const latest = () => request === refs.detailRequest;

  s.set({
    detailMedia: media,
    detail: {
      media,
      resources: [],
      cast: [],
      seasons: media.mediaType === 'tv' ? [media] : [],
      episodes: media.mediaType === 'episode' ? [media] : [],
      collection: [],
      similar: [],
      artImages: listOf(media.backdrops).slice(0, 5),
    },
    selectedSeasonId: seasonId,
    selectedEpisodeId: episodeId,
    selectedResourceId: '',
  });
  // A title opened from the detail page keeps its scroller: it goes to the
  // top at once. From another view the page is drawn anew at its top; a
  // reset frames after the switch would undo a scroll the reader (or the
  // recovery of a kept position) made in the meantime, which on a busy
  // machine can be seconds.
  const reused = s.get().view === 'detail';
  switchView(s, 'detail');
  if (reused) restoreScroll('.detail-page', 0);

  const sourceServerId = media.sourceServerId;
  let answer = await fetchDetail({ id: media.id, seasonId, episodeId, sourceServerId });
  if (!latest()) return;
  if (!isOk(answer) || !answer.data) {
    errorToast(s, answer && answer.message);
    return;
  }
  let season = seasonId;
  let episode = episodeId;
  if (!season && media.seasonNumber) {
    const found = listOf(answer.data.seasons).find((item) => item.seasonNumber === media.seasonNumber);
    if (found) {
      const seasonAnswer = await fetchDetail({ id: media.id, seasonId: found.id, sourceServerId });
      if (!latest()) return;
      if (isOk(seasonAnswer) && seasonAnswer.data) {
        answer = seasonAnswer;
        season = found.id;
      }
    }
  }
  const detail = answer.data;
  if (!episode && media.episodeNumber) {
    const found = listOf(detail.episodes).find((item) => item.episodeNumber === media.episodeNumber);
    if (found) episode = found.id;
  }
  const seasons = listOf(detail.seasons);
  const episodes = listOf(detail.episodes);
  const resources = listOf(detail.resources);
  s.set((state) => ({
    detail,
    detailMedia: detail.media || media,
    selectedSeasonId: season || (seasons[0] ? seasons[0].id : ''),
    selectedEpisodeId: episode || (episodes[0] ? episodes[0].id : state.selectedEpisodeId),
    selectedResourceId: resources[0] ? resources[0].resourceId : state.selectedResourceId,
  }));

  const shownMedia = detail.media || media;
  api
    .enrichTmdbImages({ items: [shownMedia] })
    .then((enriched) => {
      const item = isOk(enriched) && nonEmptyList(enriched.data) ? enriched.data[0] : null;
      if (!item) return;
      s.set((state) => {
        if (!state.detail || !state.detail.media || state.detail.media.id !== shownMedia.id) return null;
        const backdrops = listOf(item.backdrops);
        return {
          detail: {
            ...state.detail,
            media: item,
            artImages: backdrops.length > 0 ? backdrops.slice(0, 5) : state.detail.artImages,
          },
        };
      });
    })
    .catch(() => {});
}

export function openResumeDetail(s, media, returnView = 'home', returnZone = 0) {
  if (media && media.mediaType === 'episode' && media.seriesId) {
    return openDetail(
      s,
      { ...media, id: media.seriesId, mediaType: 'tv', title: media.seriesTitle || media.title },
      '',
      media.id,
      returnView,
      returnZone,
    );
  }
  return openDetail(s, media, '', '', returnView, returnZone);
}

export async function openCalendarItem(s, entry) {
  let items = [];
  try {
    const answer = await api.searchEmby({ query: entry.title });
    items = isOk(answer) && answer.data ? listOf(answer.data.items) : [];
  } catch {
    items = [];
  }
  const shows = items.filter((item) => item.mediaType === 'tv');
  const pick = shows.find((item) => normalTitle(item.title) === normalTitle(entry.title)) || shows[0];
  if (!pick) {
    errorToast(s, `${uiTexts.common.empty}: ${entry.title}`);
    return;
  }
  await openDetail(s, { ...pick, seasonNumber: entry.seasonNumber, episodeNumber: entry.episodeNumber }, '', '', 'home', 1);
}

export async function changeSeason(s, seasonId) {
  const { refs } = s;
  const media = s.get().detailMedia;
  if (!media) return;
  refs.detailRequest += 1;
  const request = refs.detailRequest;
  s.set({ selectedSeasonId: seasonId, selectedEpisodeId: '', selectedResourceId: '' });
  const answer = await fetchDetail({ id: media.id, seasonId, sourceServerId: media.sourceServerId });
  if (request !== refs.detailRequest) return;
  if (isOk(answer) && answer.data) {
    const episodes = listOf(answer.data.episodes);
    const resources = listOf(answer.data.resources);
    s.set({
      detail: answer.data,
      selectedEpisodeId: episodes[0] ? episodes[0].id : '',
      selectedResourceId: resources[0] ? resources[0].resourceId : '',
    });
  } else {
    errorToast(s, answer && answer.message);
  }
}

export async function changeEpisode(s, episodeId) {
  const { refs } = s;
  const media = s.get().detailMedia;
  if (!media) return;
  refs.detailRequest += 1;
  const request = refs.detailRequest;
  s.set({ selectedEpisodeId: episodeId, selectedResourceId: '' });
  nextFrame(() => {
    const card = elementOf('[data-rail="episodes"] .episode-card.active');
    if (card && typeof card.scrollIntoView === 'function') {
      card.scrollIntoView({ block: 'nearest', inline: 'center', behavior: 'smooth' });
    }
  });
  const answer = await fetchDetail({
    id: media.id,
    seasonId: s.get().selectedSeasonId,
    episodeId,
    sourceServerId: media.sourceServerId,
  });
  if (request !== refs.detailRequest) return;
  if (isOk(answer) && answer.data) {
    const resources = listOf(answer.data.resources);
    s.set({ detail: answer.data, selectedResourceId: resources[0] ? resources[0].resourceId : '' });
  } else {
    errorToast(s, answer && answer.message);
  }
}

export async function reloadDetail(s) {
  const { refs } = s;
  const media = s.get().detailMedia;
  if (!media) return;
  refs.detailRequest += 1;
  const request = refs.detailRequest;
  const { selectedSeasonId, selectedEpisodeId } = s.get();
  const answer = await fetchDetail({
    id: media.id,
    seasonId: selectedSeasonId,
    episodeId: selectedEpisodeId,
    sourceServerId: media.sourceServerId,
  });
  if (request === refs.detailRequest && isOk(answer) && answer.data) s.set({ detail: answer.data });
}

// The refresh button on the detail page loads the title again where the
// user stands.
export async function refreshDetail(s) {
  const state = s.get();
  if (!state.detailMedia) return;
  await openDetail(
    s,
    state.detailMedia,
    state.selectedSeasonId,
    state.selectedEpisodeId,
    s.refs.detailReturnView,
    s.refs.detailReturnZone,
  );
}
