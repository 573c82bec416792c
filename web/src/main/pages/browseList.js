// The library page's list logic: filter, sort and the merge of one fetched
// page into the list.
import { compareNumbers, matchesGenre, sortKeyOf } from '../helpers.js';
import { uiTexts } from '../../texts.js';

export const BROWSE_PAGE_SIZE = 50;

export const browseSortOptions = [
  ['added', uiTexts.common.recentlyAdded],
  ['year', uiTexts.common.year],
  ['premiere', uiTexts.common.releaseDate],
  ['rating', uiTexts.common.score],
  ['title', uiTexts.common.title],
];

let collator = null;
function collate(a, b) {
  if (!collator) collator = new Intl.Collator('zh-Hans');
  return collator.compare(a, b);
}

export function compareSortKeys(a, b) {
  if (typeof a === 'number' && typeof b === 'number') return compareNumbers(a, b);
  return collate(String(a), String(b));
}

// Filtered by genre, then sorted by the key (stable; descending reverses
// the comparison, so equal keys keep their order either way).
export function shownBrowseItems(items, genre, key, direction) {
  const sign = direction === 'asc' ? 1 : -1;
  return (Array.isArray(items) ? items : [])
    .filter((item) => matchesGenre(item, genre))
    .map((item, index) => ({ item, index, key: sortKeyOf(item, key) }))
    .sort((a, b) => sign * compareSortKeys(a.key, b.key) || a.index - b.index)
    .map((entry) => entry.item);
}

// Appends a fetched page (asked from `start`) to the list. Items already
// listed are not added again, but the loaded count still moves past what
// the server returned so paging goes on.
export function mergeBrowsePage(list, loaded, start, data) {
  const returned = data && Array.isArray(data.items) ? data.items : [];
  const seen = new Set(list.map((item) => item.id));
  const added = returned.filter((item) => {
    if (seen.has(item.id)) return false;
    seen.add(item.id);
    return true;
  });
  const items = added.length ? [...list, ...added] : list;
  const nextLoaded = Math.max(loaded, start + returned.length, items.length);
  const total = Math.max(Number(data && data.total) || 0, items.length);
  return {
    items,
    total,
    loaded: nextLoaded,
    exhausted: returned.length < BROWSE_PAGE_SIZE || nextLoaded >= total,
  };
}
