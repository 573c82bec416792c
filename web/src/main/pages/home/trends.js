// The trend rails' pure parts: the split into films and series, the items
// worth enriching, and which tiles a rail shows.

export const TREND_RAIL_SIZE = 20;

// Films take everything that is not a series (episodes too), both in the
// order of the trend list.
export function splitTrends(trends) {
  const list = Array.isArray(trends) ? trends : [];
  return {
    movies: list.filter((item) => item.mediaType !== 'tv').slice(0, TREND_RAIL_SIZE),
    series: list.filter((item) => item.mediaType === 'tv').slice(0, TREND_RAIL_SIZE),
  };
}

// Visible items still lacking a title logo or backdrops, not sent before.
export function enrichmentCandidates(items, sent) {
  return (items || []).filter(
    (item) =>
      item &&
      item.id &&
      !sent.has(item.id) &&
      (!item.titleLogo || !Array.isArray(item.backdrops) || item.backdrops.length === 0),
  );
}

// The items whose tiles overlap the list's box horizontally.
export function visibleTrendItems(list, items) {
  const box = list.getBoundingClientRect();
  const shown = [];
  list.querySelectorAll('[data-index]').forEach((tile) => {
    const index = Number(tile.getAttribute('data-index'));
    const rect = tile.getBoundingClientRect();
    if (index >= 0 && items[index] && rect.right > box.left && rect.left < box.right) shown.push(items[index]);
  });
  return shown;
}
