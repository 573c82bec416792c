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

export async function loadAggregatedContinue(s) {
  if (!s.refs.settings.aggregateContinueWatchingEnabled) {
    s.set({ aggregatedContinueGroups: [] });
    return;
  }
  try {
    const data = okData(await api.getAggregatedContinueWatching());
    if (data) s.set({ aggregatedContinueGroups: listOf(data) });
  } catch {
    // Keeps what it had.
  }
}

export async function loadAggregatedFavorites(s) {
  if (!s.refs.settings.aggregateFavoritesEnabled) {
    s.set({ aggregatedFavoriteGroups: [] });
    return;
  }
  try {
    const data = okData(await api.getAggregatedFavorites());
    if (data) s.set({ aggregatedFavoriteGroups: listOf(data) });
  } catch {
    // Keeps what it had.
  }
}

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
