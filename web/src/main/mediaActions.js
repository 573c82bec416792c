// The actions on titles: played state and progress, favourite and watch
// list (shown at once, turned back on a failure), playback, the resource
// pickers and the refresh button.
import * as api from '../api/commands.js';
import { uiTexts } from '../texts.js';
import { uniqueIds } from './helpers.js';
import { selectActiveServer } from './mainState.js';
import { errorText, isOk, listOf, nonEmptyList, playerSettingsOf } from './loaderSupport.js';

export function installMediaActions(ctx) {
  const { refs, get, set } = ctx;
  const errorToast = (...args) => ctx.errorToast(...args);
  const loadAggregatedContinue = (...args) => ctx.loadAggregatedContinue(...args);
  const loadAggregatedFavorites = (...args) => ctx.loadAggregatedFavorites(...args);
  const loadGroupedContinue = (...args) => ctx.loadGroupedContinue(...args);
  const loadHome = (...args) => ctx.loadHome(...args);
  const loadPlaylists = (...args) => ctx.loadPlaylists(...args);
  const loadTraktCalendar = (...args) => ctx.loadTraktCalendar(...args);
  const openDetail = (...args) => ctx.openDetail(...args);
  const reloadDetail = (...args) => ctx.reloadDetail(...args);
  const rereadSettings = (...args) => ctx.rereadSettings(...args);
  const runSearch = (...args) => ctx.runSearch(...args);
  const setSettings = (...args) => ctx.setSettings(...args);

  // --- played state and progress --------------------------------------------

  function patchDetailMedia(ids, patch) {
    set((state) => {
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

  async function sendPlayed(items, played) {
    const answers = await Promise.all(
      items.map((item) =>
        api
          .setPlayedState({ itemId: item.id, played, sourceServerId: item.sourceServerId })
          .catch((error) => ({ ok: false, message: errorText(error) })),
      ),
    );
    const failure = answers.find((answer) => !isOk(answer));
    if (failure) {
      errorToast(failure && failure.message);
      reloadDetail();
    }
  }

  function markPlayed(media, played) {
    if (!media) return Promise.resolve();
    patchDetailMedia(new Set([media.id]), playedPatch(played));
    return sendPlayed([media], played);
  }

  function markPlayedToHere(episode) {
    const episodes = listOf(get().detail && get().detail.episodes);
    const index = episode ? episodes.findIndex((item) => item.id === episode.id) : -1;
    if (index <= 0) return Promise.resolve();
    const before = episodes.slice(0, index);
    patchDetailMedia(new Set(before.map((item) => item.id)), playedPatch(true));
    return sendPlayed(before, true);
  }

  function markSeasonPlayed(episodes) {
    const list = listOf(episodes);
    if (list.length === 0) return Promise.resolve();
    patchDetailMedia(new Set(list.map((item) => item.id)), playedPatch(true));
    return sendPlayed(list, true);
  }

  async function clearProgress(media) {
    if (!media) return;
    patchDetailMedia(new Set([media.id]), { progress: 0, progressTicks: 0, played: false });
    let answer;
    try {
      answer = await api.clearResume({ itemId: media.id, sourceServerId: media.sourceServerId });
    } catch (error) {
      answer = { ok: false, message: errorText(error) };
    }
    if (!isOk(answer)) {
      errorToast(answer && answer.message);
      reloadDetail();
    }
  }

  // --- favourite and watch list ---------------------------------------------

  async function toggleFavorite(media) {
    if (!media) return;
    const overrides = get().favoriteOverrides;
    const shown = Object.prototype.hasOwnProperty.call(overrides, media.id)
      ? Boolean(overrides[media.id])
      : Boolean(media.isFavorite);
    const favorite = !shown;
    set((state) => ({ favoriteOverrides: { ...state.favoriteOverrides, [media.id]: favorite } }));
    let answer;
    try {
      answer = await api.setFavorite({ itemId: media.id, favorite, sourceServerId: media.sourceServerId });
    } catch (error) {
      answer = { ok: false, message: errorText(error) };
    }
    if (isOk(answer)) {
      loadHome();
      loadPlaylists();
      loadAggregatedFavorites();
    } else {
      set((state) => ({ favoriteOverrides: { ...state.favoriteOverrides, [media.id]: shown } }));
      errorToast(answer && answer.message);
    }
  }

  async function toggleWatchlist(media) {
    if (!media) return;
    const before = get().watchSet;
    const onList = Boolean(media.inWatchlist) || before.has(media.id);
    const next = new Set(before);
    if (onList) next.delete(media.id);
    else next.add(media.id);
    const withIds = (ids) => {
      const doc = { ...refs.settings, watchlistIds: uniqueIds(null, ids) };
      refs.settings = doc;
      return doc;
    };
    set({ watchSet: next, settings: withIds([...next]) });
    let answer;
    try {
      answer = await api.addToWatchlist({ itemId: media.id });
    } catch (error) {
      answer = { ok: false, message: errorText(error) };
    }
    if (isOk(answer)) {
      loadPlaylists();
    } else {
      set({ watchSet: before, settings: withIds([...before]) });
      errorToast(answer && answer.message);
    }
  }

  async function removeResume(media) {
    if (!media) return;
    let answer;
    try {
      answer = await api.clearResume({ itemId: media.id, sourceServerId: media.sourceServerId });
    } catch (error) {
      answer = { ok: false, message: errorText(error) };
    }
    if (isOk(answer)) loadHome();
    else errorToast(answer && answer.message);
  }

  // --- playback ------------------------------------------------------------

  // The held detail belongs to this play only when the media is the
  // detail's own title or one of its episodes; any other title is played
  // with the native side's own choice of version.
  function detailFor(media) {
    const { detail } = get();
    if (!detail || !nonEmptyList(detail.resources) || !media) return null;
    const own = detail.media && detail.media.id === media.id;
    const episode = listOf(detail.episodes).some((item) => item.id === media.id);
    return own || episode ? detail : null;
  }

  async function playMedia(media, parentMedia, mediaSourceId) {
    if (!media) return;
    const used = detailFor(media);
    const { detailMedia, selectedResourceId } = get();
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
    const settings = await rereadSettings();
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
    if (!isOk(answer)) errorToast(answer && answer.message);
  }

  async function playExternally(media) {
    if (!media) return;
    let answer;
    try {
      answer = await api.playExternal({
        url: media.playUrl || '',
        title: media.title,
        mpvPath: refs.settings.mpvPath,
      });
    } catch (error) {
      answer = { ok: false, message: errorText(error) };
    }
    if (!isOk(answer)) errorToast(answer && answer.message);
  }

  // The picker tells a lookup still under way from one that ended without
  // versions; only the newest lookup marks the end.
  let candidateLookup = 0;
  function beginLookup() {
    candidateLookup += 1;
    set({ resourceCandidates: [], pickerOpen: true, resourceLookupDone: false });
    return candidateLookup;
  }
  function endLookup(lookup) {
    if (lookup === candidateLookup) set({ resourceLookupDone: true });
  }

  async function fetchCandidates(media) {
    try {
      return await api.getAggregatedResourceCandidates({ media });
    } catch (error) {
      return { ok: false, message: errorText(error) };
    }
  }

  async function openResourcePicker(media) {
    const lookup = beginLookup();
    try {
      await lookUpCandidates(media);
    } finally {
      endLookup(lookup);
    }
  }

  async function lookUpCandidates(media) {
    const answer = await fetchCandidates(media);
    if (isOk(answer) && nonEmptyList(answer.data)) {
      set({ resourceCandidates: answer.data });
      return;
    }
    const { detail } = get();
    if (detail && nonEmptyList(detail.resources)) {
      const target = media && media.mediaType === 'episode' ? media : detail.media;
      const active = selectActiveServer(refs.settings);
      const candidates = detail.resources.map((resource) => ({
        id: `${target.id}::${resource.resourceId}`,
        serverId: resource.sourceServerId || refs.settings.activeServerId || 'current',
        serverName:
          resource.sourceServerName || (active && active.name) || resource.serverName || uiTexts.common.server,
        serverIcon: resource.sourceServerIcon || (active ? active.icon : ''),
        media: target,
        resource,
      }));
      set({ resourceCandidates: candidates });
      return;
    }
    errorToast((answer && answer.message) || uiTexts.common.sourceUnavailable);
  }

  async function openHeroResourcePicker(media) {
    await openDetail(media, '', '', 'home', 0);
    const lookup = beginLookup();
    const answer = await fetchCandidates(media);
    if (isOk(answer) && nonEmptyList(answer.data)) set({ resourceCandidates: answer.data });
    else errorToast((answer && answer.message) || uiTexts.common.sourceUnavailable);
    endLookup(lookup);
  }

  const closeResourcePicker = () => set({ pickerOpen: false });
  const selectResource = (resourceId) => set({ selectedResourceId: resourceId });

  // --- refresh ---------------------------------------------------------------

  async function refreshView() {
    const state = get();
    switch (state.view) {
      case 'home':
        await loadHome();
        break;
      case 'browse': {
        const { parentId } = state.browseState;
        if (!parentId) break;
        refs.categoryRequest += 1;
        const request = refs.categoryRequest;
        let answer;
        try {
          answer = await api.getEmbyLibraryItems({ parentId, startIndex: 0, limit: 50, includeItemTypes: 'Movie,Series' });
        } catch (error) {
          answer = { ok: false, message: errorText(error) };
        }
        if (request !== refs.categoryRequest) break;
        if (isOk(answer) && answer.data) {
          set((current) => ({
            browseState: { ...current.browseState, items: listOf(answer.data.items), total: answer.data.total || 0 },
          }));
        } else {
          errorToast(answer && answer.message);
        }
        break;
      }
      case 'detail':
        if (state.detailMedia) {
          await openDetail(
            state.detailMedia,
            state.selectedSeasonId,
            state.selectedEpisodeId,
            refs.detailReturnView,
            refs.detailReturnZone,
          );
        }
        break;
      case 'playlists':
        await Promise.all([loadPlaylists(), loadAggregatedFavorites()]);
        break;
      case 'search':
        await runSearch();
        break;
      case 'grouped':
        await refreshGrouped(state.groupedState);
        break;
      case 'servers':
        await probeAllServers();
        break;
      default:
        break;
    }
    loadTraktCalendar();
    loadAggregatedContinue();
    loadAggregatedFavorites();
  }

  async function refreshGrouped(groupedState) {
    const title = groupedState.title || '';
    if (title === uiTexts.home.continueWatching) {
      set((state) => ({ groupedState: { ...state.groupedState, kind: 'continue' } }));
      await loadGroupedContinue();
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
      errorToast(answer && answer.message);
      return;
    }
    const groups = listOf(answer.data);
    set((state) => ({
      aggregatedFavoriteGroups: groups,
      groupedState: { ...state.groupedState, groups, kind: 'media' },
    }));
  }

  async function probeAllServers() {
    const servers = listOf(refs.settings.servers).filter((server) => server && server.accessToken);
    const answers = await Promise.all(
      servers.map((server) => api.probeServerStats({ serverId: server.id }).catch(() => null)),
    );
    const withSettings = answers.filter((answer) => answer && answer.settings);
    if (withSettings.length > 0) setSettings(withSettings[withSettings.length - 1].settings);
  }

  return {
    clearProgress,
    closeResourcePicker,
    detailFor,
    fetchCandidates,
    markPlayed,
    markPlayedToHere,
    markSeasonPlayed,
    openHeroResourcePicker,
    openResourcePicker,
    patchDetailMedia,
    playExternally,
    playMedia,
    playedPatch,
    probeAllServers,
    refreshGrouped,
    refreshView,
    removeResume,
    selectResource,
    sendPlayed,
    toggleFavorite,
    toggleWatchlist,
  };
}
