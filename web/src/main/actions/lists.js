// The loaders of the lists beside the home page: playlists, the groups
// aggregated over every server, and the Trakt calendar. A failed load
// keeps what the page had.
import * as api from '../../api/commands.js';
import { uiTexts } from '../../texts.js';
import { selectHomeShown } from '../mainState.js';
import { listOf, okData } from '../loaderSupport.js';

export async function loadPlaylists(s) {
  try {
    const data = okData(await api.getDefaultPlaylists());
    if (data) s.set({ playlists: listOf(data) });
  } catch {
    // Keeps what it had.
  }
}

// An across-servers list the user can switch off: empty while off, else
// what the servers gave (what it had when they gave nothing usable).
async function loadAggregated(s, enabledSetting, request, key) {
  if (!s.refs.settings[enabledSetting]) {
    s.set({ [key]: [] });
    return;
  }
  try {
    const data = okData(await request());
    if (data) s.set({ [key]: listOf(data) });
  } catch {
    // Keeps what it had.
  }
}

export const loadAggregatedContinue = (s) =>
  loadAggregated(s, 'aggregateContinueWatchingEnabled', api.getAggregatedContinueWatching, 'aggregatedContinueGroups');

export const loadAggregatedFavorites = (s) =>
  loadAggregated(s, 'aggregateFavoritesEnabled', api.getAggregatedFavorites, 'aggregatedFavoriteGroups');

export async function loadTraktCalendar(s) {
  try {
    const data = okData(await api.getTraktCalendar());
    s.set({ calendarItems: data ? listOf(data) : [] });
  } catch {
    s.set({ calendarItems: [] });
  }
}

// One group per stored server in the stored order; the active server's
// empty group falls back to the home page's continue-watching items.
export function orderGroupsByServer(s, groups) {
  const { settings } = s.refs;
  const servers = listOf(settings.servers);
  const given = listOf(groups);
  const activeId = settings.activeServerId;
  const homeContinue = listOf(selectHomeShown(s.get()).continueWatching);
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
