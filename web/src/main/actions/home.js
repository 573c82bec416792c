// The home page's loader with its lazy row filling. The loader drops
// answers of an older load or of another server (generation counter and
// the active-server reference), and so do its follow-ups and its row fill.
import * as api from '../../api/commands.js';
import { emptyHomeData, uiTexts } from '../../texts.js';
import { mergeCategoryRows } from '../helpers.js';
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
  stripRowSuffix,
} from '../loaderSupport.js';
import { errorToast, showToast } from './toast.js';

function setRows(s, rows) {
  s.refs.rows = rows;
  s.set({ libraryRows: rows });
}

export function resetHomeData(s) {
  const { refs } = s;
  refs.categories = [];
  refs.rows = [];
  refs.rowFillBusy = null;
  s.set({ homeData: emptyHomeData, libraryRows: [], rowsLoading: false, homeFailure: null });
}

// A server is active but its home page could not be had: the home page
// says so (and offers another try) instead of asking for a server.
function homeFailed(s, message) {
  resetHomeData(s);
  s.set({ homeFailure: { message: message || '' } });
}

// Row ids already tried in the current load: an always-empty category is
// asked for once per load, not on every pass.
function attemptedRows(refs) {
  if (!refs.attemptedRows || refs.attemptedRows.generation !== refs.homeGeneration) {
    refs.attemptedRows = { generation: refs.homeGeneration, ids: new Set() };
  }
  return refs.attemptedRows.ids;
}

export async function loadHome(s) {
  const { refs } = s;
  refs.homeGeneration += 1;
  const generation = refs.homeGeneration;
  const server = refs.activeServerId;
  const current = () => refs.homeGeneration === generation && refs.activeServerId === server;
  s.set({ homeLoading: true });
  try {
    const answer = await api.getEmbyHome();
    if (!current()) return;
    if (isOk(answer) && answer.data) {
      const home = answer.data;
      refs.categories = listOf(home.categories);
      setRows(s, mergeCategoryRows(refs.categories, home.rows));
      s.set({ homeData: home, carouselIndex: 0, homeFailure: null });
      showToast(s, 'ok', '');
      s.later(ROW_FILL_START_MS, () => fillEmptyRows(s, generation, server));
      homeFollowUps(s, home, current, generation, server);
    } else {
      homeFailed(s, answer && answer.message);
      errorToast(s, answer && answer.message);
    }
  } catch (error) {
    if (!current()) return;
    homeFailed(s, errorText(error));
    // A server is connected: asking for one would be the wrong advice.
    errorToast(s, errorText(error) || uiTexts.home.loadFailed);
  } finally {
    if (current()) s.set({ homeLoading: false });
  }
}

function homeFollowUps(s, home, current, generation, server) {
  const { refs } = s;
  const ignore = () => {};
  api
    .getEmbyCategories()
    .then((answer) => {
      if (!current() || !isOk(answer) || !nonEmptyList(answer.data)) return;
      refs.categories = answer.data;
      s.set((state) => ({ homeData: { ...state.homeData, categories: answer.data } }));
      setRows(s, mergeCategoryRows(answer.data, refs.rows));
      s.later(ROW_FILL_AFTER_CATEGORIES_MS, () => fillEmptyRows(s, generation, server));
    })
    .catch(ignore);

  const carousel = listOf(home.carousel);
  if (carousel.length > 0 && refs.settings.carouselTmdbBackdrop) {
    api
      .enrichTmdbImages({ items: carousel })
      .then((answer) => {
        if (!current() || !isOk(answer) || !nonEmptyList(answer.data)) return;
        const byId = new Map(answer.data.map((item) => [item.id, item]));
        s.set((state) => {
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
        replaceTrends(s, answer.data);
      })
      .catch(ignore);
  }
}

// Trends whose id matches an item of the list are replaced by it.
export function replaceTrends(s, items) {
  const byId = new Map(listOf(items).map((item) => [item.id, item]));
  if (byId.size === 0) return;
  s.set((state) => ({
    homeData: { ...state.homeData, trends: listOf(state.homeData.trends).map((item) => byId.get(item.id) || item) },
  }));
}

// The trend tiles the home page has just shown and not asked about yet:
// their art is fetched and replaces them.
export function enrichVisibleTrends(s, items) {
  return api.enrichTmdbTrendAssets({ items }).then(
    (answer) => {
      if (answer && answer.ok && Array.isArray(answer.data) && answer.data.length) replaceTrends(s, answer.data);
    },
    () => {},
  );
}

// Fills up to `count` empty rows in one batch. Answers false when another
// pass runs or no untried empty row is left.
export async function loadMoreLibraryRows(s, count, quiet) {
  const { refs } = s;
  if (refs.rowFillBusy) return false;
  const attempted = attemptedRows(refs);
  const taken = refs.rows.filter((row) => listOf(row.items).length === 0 && !attempted.has(row.id)).slice(0, count);
  if (taken.length === 0) return false;
  taken.forEach((row) => attempted.add(row.id));
  const generation = refs.homeGeneration;
  const server = refs.activeServerId;
  const token = {};
  refs.rowFillBusy = token;
  if (!quiet) s.set({ rowsLoading: true });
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
      setRows(
        s,
        refs.rows.map((row) => byId.get(row.id) || row),
      );
    }
  } catch {
    // A rejected batch leaves its rows empty.
  } finally {
    if (refs.rowFillBusy === token) refs.rowFillBusy = null;
    if (!quiet) s.set({ rowsLoading: false });
  }
  return true;
}

export async function fillEmptyRows(s, generation, server) {
  const { refs } = s;
  for (let pass = 0; pass < ROW_FILL_MAX_PASSES; pass += 1) {
    if (s.isDisposed() || refs.homeGeneration !== generation || refs.activeServerId !== server) return;
    // The passes run one after another, each after the gap.
    const more = await loadMoreLibraryRows(s, ROWS_PER_PASS, true);
    if (!more) return;
    await s.sleep(ROW_FILL_PASS_GAP_MS);
  }
}

// A dot of the hero chosen by hand.
export const setCarouselIndex = (s, index) => s.set({ carouselIndex: index });
