// The home loader with its lazy row filling, and the loaders of the lists
// (playlists, aggregated groups, calendar). The home loader drops answers
// of an older load or of another server (generation counter and the
// active-server reference), and so do its follow-ups and its row fill.
import * as api from '../api/commands.js';
import { emptyHomeData, uiTexts } from '../texts.js';
import { mergeCategoryRows } from './helpers.js';
import { selectHomeShown } from './mainState.js';
import {
  ROWS_PER_PASS,
  ROW_FILL_AFTER_CATEGORIES_MS,
  ROW_FILL_MAX_PASSES,
  ROW_FILL_PASS_GAP_MS,
  ROW_FILL_START_MS,
  errorText,
  isOk,
  listOf,
  nonEmptyList,
  okData,
  stripRowSuffix,
} from './loaderSupport.js';

export function installHomeLoaders(ctx) {
  const { refs, get, set, later, sleep } = ctx;
  const errorToast = (...args) => ctx.errorToast(...args);
  const showToast = (...args) => ctx.showToast(...args);

  // --- home ----------------------------------------------------------------

  function setRows(rows) {
    refs.rows = rows;
    set({ libraryRows: rows });
  }

  function resetHomeData() {
    refs.categories = [];
    refs.rows = [];
    refs.rowFillBusy = null;
    set({ homeData: emptyHomeData, libraryRows: [], rowsLoading: false, homeFailure: null });
  }

  // A server is active but its home page could not be had: the home page
  // says so (and offers another try) instead of asking for a server.
  function homeFailed(message) {
    resetHomeData();
    set({ homeFailure: { message: message || '' } });
  }

  // Row ids already tried in the current load: an always-empty category is
  // asked for once per load, not on every pass.
  function attemptedRows() {
    if (!refs.attemptedRows || refs.attemptedRows.generation !== refs.homeGeneration) {
      refs.attemptedRows = { generation: refs.homeGeneration, ids: new Set() };
    }
    return refs.attemptedRows.ids;
  }

  async function loadHome() {
    refs.homeGeneration += 1;
    const generation = refs.homeGeneration;
    const server = refs.activeServerId;
    const current = () => refs.homeGeneration === generation && refs.activeServerId === server;
    set({ homeLoading: true });
    try {
      const answer = await api.getEmbyHome();
      if (!current()) return;
      if (isOk(answer) && answer.data) {
        const home = answer.data;
        refs.categories = listOf(home.categories);
        setRows(mergeCategoryRows(refs.categories, home.rows));
        set({ homeData: home, carouselIndex: 0, homeFailure: null });
        showToast('ok', '');
        later(ROW_FILL_START_MS, () => fillEmptyRows(generation, server));
        homeFollowUps(home, current, generation, server);
      } else {
        homeFailed(answer && answer.message);
        errorToast(answer && answer.message);
      }
    } catch (error) {
      if (!current()) return;
      homeFailed(errorText(error));
      // A server is connected: asking for one would be the wrong advice.
      errorToast(errorText(error) || uiTexts.home.loadFailed);
    } finally {
      if (current()) set({ homeLoading: false });
    }
  }

  function homeFollowUps(home, current, generation, server) {
    const ignore = () => {};
    api
      .getEmbyCategories()
      .then((answer) => {
        if (!current() || !isOk(answer) || !nonEmptyList(answer.data)) return;
        refs.categories = answer.data;
        set((state) => ({ homeData: { ...state.homeData, categories: answer.data } }));
        setRows(mergeCategoryRows(answer.data, refs.rows));
        later(ROW_FILL_AFTER_CATEGORIES_MS, () => fillEmptyRows(generation, server));
      })
      .catch(ignore);

    const carousel = listOf(home.carousel);
    if (carousel.length > 0 && refs.settings.carouselTmdbBackdrop) {
      api
        .enrichTmdbImages({ items: carousel })
        .then((answer) => {
          if (!current() || !isOk(answer) || !nonEmptyList(answer.data)) return;
          const byId = new Map(answer.data.map((item) => [item.id, item]));
          set((state) => {
            const nextCarousel = listOf(state.homeData.carousel).map((item) => byId.get(item.id) || item);
            const oldHero = state.homeData.hero;
            const hero = oldHero ? byId.get(oldHero.id) || oldHero : nextCarousel[0] || null;
            return { homeData: { ...state.homeData, carousel: nextCarousel, hero } };
          });
        })
        .catch(ignore);
    }

    const trends = listOf(home.trends);
    const toEnrich = [
      ...trends.filter((item) => item.mediaType !== 'tv').slice(0, 5),
      ...trends.filter((item) => item.mediaType === 'tv').slice(0, 5),
    ];
    if (toEnrich.length > 0) {
      api
        .enrichTmdbTrendAssets({ items: toEnrich })
        .then((answer) => {
          if (!current() || !isOk(answer) || !nonEmptyList(answer.data)) return;
          replaceTrends(answer.data);
        })
        .catch(ignore);
    }
  }

  // Trends whose id matches an item of the list are replaced by it (also
  // the home page's own enrichment of visible tiles).
  function replaceTrends(items) {
    const byId = new Map(listOf(items).map((item) => [item.id, item]));
    if (byId.size === 0) return;
    set((state) => ({
      homeData: { ...state.homeData, trends: listOf(state.homeData.trends).map((item) => byId.get(item.id) || item) },
    }));
  }

  // Fills up to `count` empty rows in one batch. Answers false when another
  // pass runs or no untried empty row is left.
  async function loadMoreLibraryRows(count, quiet) {
    if (refs.rowFillBusy) return false;
    const attempted = attemptedRows();
    const taken = refs.rows.filter((row) => listOf(row.items).length === 0 && !attempted.has(row.id)).slice(0, count);
    if (taken.length === 0) return false;
    taken.forEach((row) => attempted.add(row.id));
    const generation = refs.homeGeneration;
    const server = refs.activeServerId;
    const token = {};
    refs.rowFillBusy = token;
    if (!quiet) set({ rowsLoading: true });
    try {
      const categories = taken.map(
        (row) =>
          refs.categories.find((category) => category.id === row.id) || {
            id: row.id,
            name: stripRowSuffix(row.title),
            type: '',
            image: '',
          },
      );
      const answer = await api.loadCategoryRows({ categories, startIndex: 0, limit: categories.length });
      const stale = refs.homeGeneration !== generation || refs.activeServerId !== server;
      if (!stale && isOk(answer) && nonEmptyList(answer.data)) {
        const byId = new Map(answer.data.map((row) => [row.id, row]));
        setRows(refs.rows.map((row) => byId.get(row.id) || row));
      }
    } catch {
      // A rejected batch leaves its rows empty.
    } finally {
      if (refs.rowFillBusy === token) refs.rowFillBusy = null;
      if (!quiet) set({ rowsLoading: false });
    }
    return true;
  }

  async function fillEmptyRows(generation, server) {
    for (let pass = 0; pass < ROW_FILL_MAX_PASSES; pass += 1) {
      if (ctx.isDisposed() || refs.homeGeneration !== generation || refs.activeServerId !== server) return;
      // eslint-disable-next-line no-await-in-loop
      const more = await loadMoreLibraryRows(ROWS_PER_PASS, true);
      if (!more) return;
      // eslint-disable-next-line no-await-in-loop
      await sleep(ROW_FILL_PASS_GAP_MS);
    }
  }

  // --- lists ---------------------------------------------------------------

  async function loadPlaylists() {
    try {
      const data = okData(await api.getDefaultPlaylists());
      if (data) set({ playlists: listOf(data) });
    } catch {
      // Keeps what it had.
    }
  }

  async function loadAggregatedContinue() {
    if (!refs.settings.aggregateContinueWatchingEnabled) {
      set({ aggregatedContinueGroups: [] });
      return;
    }
    try {
      const data = okData(await api.getAggregatedContinueWatching());
      if (data) set({ aggregatedContinueGroups: listOf(data) });
    } catch {
      // Keeps what it had.
    }
  }

  async function loadAggregatedFavorites() {
    if (!refs.settings.aggregateFavoritesEnabled) {
      set({ aggregatedFavoriteGroups: [] });
      return;
    }
    try {
      const data = okData(await api.getAggregatedFavorites());
      if (data) set({ aggregatedFavoriteGroups: listOf(data) });
    } catch {
      // Keeps what it had.
    }
  }

  async function loadTraktCalendar() {
    try {
      const data = okData(await api.getTraktCalendar());
      set({ calendarItems: data ? listOf(data) : [] });
    } catch {
      set({ calendarItems: [] });
    }
  }

  // One group per stored server in the stored order; the active server's
  // empty group falls back to the home page's continue-watching items.
  function orderGroupsByServer(groups) {
    const servers = listOf(refs.settings.servers);
    const given = listOf(groups);
    const activeId = refs.settings.activeServerId;
    const homeContinue = listOf(selectHomeShown(get()).continueWatching);
    return servers
      .map((server) => {
        const group = given.find((candidate) => candidate.serverId === server.id);
        if (!group) return null;
        let items = listOf(group.items);
        if (items.length === 0 && server.id === activeId && homeContinue.length > 0) {
          items = homeContinue.map((item) => ({
            ...item,
            sourceServerId: item.sourceServerId || server.id,
            sourceServerName: item.sourceServerName || server.name,
            sourceServerIcon: item.sourceServerIcon || server.icon,
          }));
        }
        return {
          id: group.id || `resume-${server.id}`,
          title: group.title || server.name || uiTexts.common.server,
          serverId: server.id,
          serverName: group.serverName || server.name || uiTexts.common.server,
          serverIcon: group.serverIcon || server.icon,
          items,
        };
      })
      .filter(Boolean);
  }

  return {
    attemptedRows,
    fillEmptyRows,
    homeFollowUps,
    loadAggregatedContinue,
    loadAggregatedFavorites,
    loadHome,
    loadMoreLibraryRows,
    loadPlaylists,
    loadTraktCalendar,
    orderGroupsByServer,
    replaceTrends,
    resetHomeData,
    setRows,
  };
}
