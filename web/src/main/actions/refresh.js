// The top bar's refresh button: the current page loads again, and so do
// the lists every page shares.
import { loadHome } from './home.js';
import { loadAggregatedContinue, loadAggregatedFavorites, loadPlaylists, loadTraktCalendar } from './lists.js';
import { refreshBrowse } from './browse.js';
import { refreshDetail } from './detail.js';
import { refreshGrouped } from './grouped.js';
import { runSearch } from './search.js';
import { probeAllServers } from './servers.js';

export async function refreshView(s) {
  const state = s.get();
  switch (state.view) {
    case 'home':
      await loadHome(s);
      break;
    case 'browse':
      await refreshBrowse(s);
      break;
    case 'detail':
      await refreshDetail(s);
      break;
    case 'playlists':
      await Promise.all([loadPlaylists(s), loadAggregatedFavorites(s)]);
      break;
    case 'search':
      await runSearch(s);
      break;
    case 'grouped':
      await refreshGrouped(s, state.groupedState);
      break;
    case 'servers':
      await probeAllServers(s);
      break;
    default:
      break;
  }
  loadTraktCalendar(s);
  loadAggregatedContinue(s);
  loadAggregatedFavorites(s);
}
