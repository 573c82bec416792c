// Small pure helpers that several main-window pages share. Nothing here
// touches the native side or React state; each function returns a new value
// and never changes its arguments.
import { genreTable } from '../texts.js';

// One row per category, in the categories' order: the loaded row with the
// same id, else an empty row titled after the category. Rows whose category
// is gone are dropped.
export function mergeCategoryRows(categories, rows) {
  const byId = new Map((Array.isArray(rows) ? rows : []).map((row) => [row.id, row]));
  return (Array.isArray(categories) ? categories : []).map(
    (category) => byId.get(category.id) || { id: category.id, title: `${category.name} >`, items: [] },
  );
}

export function watchlistIdsOf(settings) {
  return settings && Array.isArray(settings.watchlistIds) ? settings.watchlistIds : [];
}

// The ids without repeats, in first-seen order. The first argument is not
// read; callers pass the previous list for symmetry with their setters.
export function uniqueIds(_ignored, ids) {
  return [...new Set(Array.isArray(ids) ? ids : Array.from(ids || []))];
}

// Substring match of the genre's aliases in the item's genre names joined
// with " / ", so "drama" also matches "Melodrama". "all" and unknown ids
// accept everything.
export function matchesGenre(media, genreId) {
  const genre = genreTable.find((row) => row.id === genreId);
  if (!genre || genre.id === 'all') return true;
  const names = Array.isArray(media && media.genres) ? media.genres : [];
  const joined = names.map((name) => String(name).toLowerCase()).join(' / ');
  return genre.aliases.some((alias) => joined.includes(alias.toLowerCase()));
}

export function compareNumbers(a, b) {
  return (Number(a) || 0) - (Number(b) || 0);
}

export function sortKeyOf(media, key) {
  const item = media || {};
  switch (key) {
    case 'year':
      return item.year || 0;
    case 'premiere':
      return item.premiereDate || item.year || '';
    case 'rating':
      return item.score || 0;
    case 'title':
      return item.title || '';
    default:
      return item.dateCreated || '';
  }
}

const TICKS_PER_SECOND = 10_000_000;
const two = (value) => String(value).padStart(2, '0');

// Ticks (100 ns) as h:mm:ss when there are hours, else mm:ss.
export function formatTicksClock(ticks) {
  const total = Math.max(0, Math.floor((Number(ticks) || 0) / TICKS_PER_SECOND));
  const hours = Math.floor(total / 3600);
  const minutes = Math.floor((total % 3600) / 60);
  const seconds = total % 60;
  return hours > 0 ? `${hours}:${two(minutes)}:${two(seconds)}` : `${two(minutes)}:${two(seconds)}`;
}

// Grid columns for a window width; the hook useColumnCount
// (web/src/hooks/useColumnCount.js) follows the window with it.
export function columnCountFor(width) {
  if (typeof width !== 'number' || !Number.isFinite(width)) return 5;
  const count = Math.floor((Math.max(360, width - 240) + 22) / 262);
  return Math.min(8, Math.max(3, count));
}

// A backdrop that is not just the poster again.
export function pickBackdrop(media) {
  if (!media) return '';
  const poster = media.poster || '';
  const backdrops = Array.isArray(media.backdrops) ? media.backdrops : [];
  const found = backdrops.find((url) => url && url !== poster);
  if (found) return found;
  if (media.backdrop && media.backdrop !== poster) return media.backdrop;
  return '';
}

function hasOverride(overrides, id) {
  if (!overrides) return false;
  if (overrides instanceof Map) return overrides.has(id);
  return Object.prototype.hasOwnProperty.call(overrides, id);
}

function overrideOf(overrides, id) {
  return Boolean(overrides instanceof Map ? overrides.get(id) : overrides[id]);
}

function watchHas(watchSet, id) {
  if (!watchSet) return false;
  if (watchSet instanceof Set) return watchSet.has(id);
  return Array.isArray(watchSet) && watchSet.includes(id);
}

// The user's own favourite and watch-list marks laid over a record. The
// overrides map (object or Map) wins for the favourite mark; the watch
// mark comes only from the local set, never from the record itself.
export function applyLocalMediaState(media, overrides, watchSet) {
  if (!media) return media;
  const id = media.id;
  return {
    ...media,
    isFavorite: hasOverride(overrides, id) ? overrideOf(overrides, id) : media.isFavorite,
    inWatchlist: watchHas(watchSet, id),
  };
}

export function applyLocalHomeState(home, overrides, watchSet) {
  if (!home) return home;
  const apply = (media) => applyLocalMediaState(media, overrides, watchSet);
  const list = (items) => (Array.isArray(items) ? items.map(apply) : []);
  return {
    ...home,
    continueWatching: list(home.continueWatching),
    latest: list(home.latest),
    rows: (Array.isArray(home.rows) ? home.rows : []).map((row) => ({ ...row, items: list(row.items) })),
    carousel: list(home.carousel),
    hero: home.hero ? apply(home.hero) : null,
    trends: list(home.trends),
  };
}

// A floating menu below its anchor, right-aligned to it and kept inside
// the window.
export function popupPosition(anchor, width = 180) {
  const innerWidth = typeof window !== 'undefined' ? window.innerWidth : 1280;
  const innerHeight = typeof window !== 'undefined' ? window.innerHeight : 800;
  return {
    left: Math.min(Math.max(10, anchor.right - width), innerWidth - width - 10),
    top: Math.min(anchor.bottom + 8, innerHeight - 10),
  };
}
