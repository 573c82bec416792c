// The navigation handlers that open the library, grouped and detail pages,
// and the detail page's season and episode changes. Each keeps a request
// counter so only the newest answer replaces what the user sees.
import * as api from '../api/commands.js';
import { uiTexts } from '../texts.js';
import {
  VIEW_SWITCH_MS,
  afterTwoFrames,
  elementOf,
  errorText,
  isOk,
  listOf,
  nextFrame,
  nonEmptyList,
  normalTitle,
  okData,
  restoreScroll,
  scrollTopOf,
  stripRowSuffix,
} from './loaderSupport.js';

export function installNavigation(ctx) {
  const { refs, get, set, later } = ctx;
  const errorToast = (...args) => ctx.errorToast(...args);
  const orderGroupsByServer = (...args) => ctx.orderGroupsByServer(...args);
  const switchView = (...args) => ctx.switchView(...args);

  // --- navigation ----------------------------------------------------------

  async function openCategory(category) {
    refs.zoneThreeScroll = scrollTopOf('.zone-three');
    refs.categoryRequest += 1;
    const request = refs.categoryRequest;
    set({
      browseState: {
        title: category.name,
        parentId: category.id,
        items: [],
        total: 0,
        returnView: 'home',
        returnHomeZone: 2,
      },
    });
    switchView('browse');
    let answer;
    try {
      answer = await api.getEmbyLibraryItems({
        parentId: category.id,
        startIndex: 0,
        limit: 50,
        includeItemTypes: 'Movie,Series',
      });
    } catch (error) {
      answer = { ok: false, message: errorText(error) };
    }
    if (request !== refs.categoryRequest) return;
    const data = okData(answer);
    set((state) => ({
      browseState: {
        ...state.browseState,
        items: data ? listOf(data.items) : [],
        total: data ? data.total || 0 : 0,
      },
    }));
    if (!isOk(answer)) errorToast(answer && answer.message);
  }

  function openGrouped(title, groups, returnView = get().view, returnHomeZone = get().homeZone) {
    refs.groupedRequest += 1;
    set({ groupedState: { title, groups: listOf(groups), returnView, returnHomeZone, kind: 'media' } });
    switchView('grouped');
  }

  async function loadGroupedContinue() {
    refs.groupedRequest += 1;
    const request = refs.groupedRequest;
    let answer;
    try {
      answer = await api.getAggregatedContinueWatching();
    } catch (error) {
      if (request === refs.groupedRequest) errorToast(errorText(error) || uiTexts.home.connectFirst);
      return;
    }
    if (request !== refs.groupedRequest) return;
    if (!isOk(answer)) {
      errorToast((answer && answer.message) || uiTexts.home.connectFirst);
      return;
    }
    const groups = orderGroupsByServer(answer.data);
    set((state) =>
      state.groupedState.kind === 'continue'
        ? { aggregatedContinueGroups: listOf(answer.data), groupedState: { ...state.groupedState, groups } }
        : { aggregatedContinueGroups: listOf(answer.data) },
    );
  }

  function openHomeRow(row) {
    if (row.id === 'continue-watching' && refs.settings.aggregateContinueWatchingEnabled) {
      const groups = orderGroupsByServer(get().aggregatedContinueGroups);
      set({
        aggregatedContinueGroups: groups,
        groupedState: {
          title: uiTexts.home.continueWatching,
          groups,
          returnView: 'home',
          returnHomeZone: 0,
          kind: 'continue',
        },
      });
      switchView('grouped');
      return loadGroupedContinue();
    }
    const isContinue = row.id === 'continue-watching';
    const browseState = {
      title: stripRowSuffix(row.title),
      items: listOf(row.items),
      returnView: 'home',
      returnHomeZone: isContinue ? 0 : 2,
    };
    if (!isContinue) browseState.parentId = row.id;
    if (!isContinue) refs.zoneThreeScroll = scrollTopOf('.zone-three');
    refs.categoryRequest += 1;
    set({ browseState });
    switchView('browse');
    return undefined;
  }

  function openWatchlist(group) {
    if (!group) return;
    const items = listOf(group.items);
    refs.categoryRequest += 1;
    set({ browseState: { title: group.title, items, total: items.length, returnView: 'playlists' } });
    switchView('browse');
  }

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

  async function openDetail(media, seasonId = '', episodeId = '', returnView = get().view, returnZone = get().homeZone) {
    if (!media) return;
    if (String(media.id || '').startsWith('tmdb-') && !media.embyId) {
      let match = null;
      try {
        match = await findLibraryMatch(media);
      } catch {
        match = null;
      }
      if (!match) {
        errorToast(uiTexts.common.sourceUnavailable);
        return;
      }
      await openDetail(match, '', '', returnView, returnZone);
      return;
    }

    refs.detailReturnView = returnView;
    refs.detailReturnZone = returnZone;
    if (returnView === 'browse') refs.browseScroll = scrollTopOf('.browse-page');
    refs.detailRequest += 1;
    const request = refs.detailRequest;
    const latest = () => request === refs.detailRequest;

    set({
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
    switchView('detail');
    later(VIEW_SWITCH_MS, () => afterTwoFrames(() => restoreScroll('.detail-page', 0)));

    const sourceServerId = media.sourceServerId;
    let answer = await fetchDetail({ id: media.id, seasonId, episodeId, sourceServerId });
    if (!latest()) return;
    if (!isOk(answer) || !answer.data) {
      errorToast(answer && answer.message);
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
    set((state) => ({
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
        set((state) => {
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

  function openResumeDetail(media, returnView = 'home', returnZone = 0) {
    if (media && media.mediaType === 'episode' && media.seriesId) {
      return openDetail(
        { ...media, id: media.seriesId, mediaType: 'tv', title: media.seriesTitle || media.title },
        '',
        media.id,
        returnView,
        returnZone,
      );
    }
    return openDetail(media, '', '', returnView, returnZone);
  }

  async function openCalendarItem(entry) {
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
      errorToast(`${uiTexts.common.empty}: ${entry.title}`);
      return;
    }
    await openDetail(
      { ...pick, seasonNumber: entry.seasonNumber, episodeNumber: entry.episodeNumber },
      '',
      '',
      'home',
      1,
    );
  }

  async function changeSeason(seasonId) {
    const media = get().detailMedia;
    if (!media) return;
    refs.detailRequest += 1;
    const request = refs.detailRequest;
    set({ selectedSeasonId: seasonId, selectedEpisodeId: '', selectedResourceId: '' });
    const answer = await fetchDetail({ id: media.id, seasonId, sourceServerId: media.sourceServerId });
    if (request !== refs.detailRequest) return;
    if (isOk(answer) && answer.data) {
      const episodes = listOf(answer.data.episodes);
      const resources = listOf(answer.data.resources);
      set({
        detail: answer.data,
        selectedEpisodeId: episodes[0] ? episodes[0].id : '',
        selectedResourceId: resources[0] ? resources[0].resourceId : '',
      });
    } else {
      errorToast(answer && answer.message);
    }
  }

  async function changeEpisode(episodeId) {
    const media = get().detailMedia;
    if (!media) return;
    refs.detailRequest += 1;
    const request = refs.detailRequest;
    set({ selectedEpisodeId: episodeId, selectedResourceId: '' });
    nextFrame(() => {
      const card = elementOf('[data-rail="episodes"] .episode-card.active');
      if (card && typeof card.scrollIntoView === 'function') {
        card.scrollIntoView({ block: 'nearest', inline: 'center', behavior: 'smooth' });
      }
    });
    const answer = await fetchDetail({
      id: media.id,
      seasonId: get().selectedSeasonId,
      episodeId,
      sourceServerId: media.sourceServerId,
    });
    if (request !== refs.detailRequest) return;
    if (isOk(answer) && answer.data) {
      const resources = listOf(answer.data.resources);
      set({ detail: answer.data, selectedResourceId: resources[0] ? resources[0].resourceId : '' });
    } else {
      errorToast(answer && answer.message);
    }
  }

  async function reloadDetail() {
    const media = get().detailMedia;
    if (!media) return;
    refs.detailRequest += 1;
    const request = refs.detailRequest;
    const { selectedSeasonId, selectedEpisodeId } = get();
    const answer = await fetchDetail({
      id: media.id,
      seasonId: selectedSeasonId,
      episodeId: selectedEpisodeId,
      sourceServerId: media.sourceServerId,
    });
    if (request === refs.detailRequest && isOk(answer) && answer.data) set({ detail: answer.data });
  }

  return {
    changeEpisode,
    changeSeason,
    fetchDetail,
    findLibraryMatch,
    loadGroupedContinue,
    openCalendarItem,
    openCategory,
    openDetail,
    openGrouped,
    openHomeRow,
    openResumeDetail,
    openWatchlist,
    reloadDetail,
  };
}
