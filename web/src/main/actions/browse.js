// The library page: one category paged from the server, or a fixed list
// (a home row, the watch list). The category counter lets only the newest
// answer replace what the user sees.
import * as api from '../../api/commands.js';
import { BROWSE_PAGE_SIZE } from '../pages/browseList.js';
import { errorText, isOk, listOf, okData, scrollTopOf, stripRowSuffix } from '../loaderSupport.js';
import { openContinueGroups } from './grouped.js';
import { errorToast } from './toast.js';
import { switchView } from './views.js';

const FIRST_PAGE = { startIndex: 0, limit: 50, includeItemTypes: 'Movie,Series' };

async function firstPage(parentId) {
  try {
    return await api.getEmbyLibraryItems({ parentId, ...FIRST_PAGE });
  } catch (error) {
    return { ok: false, message: errorText(error) };
  }
}

export async function openCategory(s, category) {
  const { refs } = s;
  refs.zoneThreeScroll = scrollTopOf('.zone-three');
  refs.categoryRequest += 1;
  const request = refs.categoryRequest;
  s.set({
    browseState: {
      title: category.name,
      parentId: category.id,
      items: [],
      total: 0,
      returnView: 'home',
      returnHomeZone: 2,
    },
  });
  switchView(s, 'browse');
  const answer = await firstPage(category.id);
  if (request !== refs.categoryRequest) return;
  const data = okData(answer);
  s.set((state) => ({
    browseState: {
      ...state.browseState,
      items: data ? listOf(data.items) : [],
      total: data ? data.total || 0 : 0,
    },
  }));
  if (!isOk(answer)) errorToast(s, answer && answer.message);
}

export function openHomeRow(s, row) {
  const { refs } = s;
  if (row.id === 'continue-watching' && refs.settings.aggregateContinueWatchingEnabled) {
    return openContinueGroups(s);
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
  s.set({ browseState });
  switchView(s, 'browse');
  return undefined;
}

export function openWatchlist(s, group) {
  if (!group) return;
  const items = listOf(group.items);
  s.refs.categoryRequest += 1;
  s.set({ browseState: { title: group.title, items, total: items.length, returnView: 'playlists' } });
  switchView(s, 'browse');
}

// The page's own paging while the user scrolls: it keeps the bookkeeping,
// this asks for one page and hands the list it merged back.
export function loadBrowsePage(s, parentId, startIndex) {
  return api.getEmbyLibraryItems({ parentId, startIndex, limit: BROWSE_PAGE_SIZE });
}

export function setBrowseItems(s, items, total) {
  s.set((current) => ({ browseState: { ...current.browseState, items, total } }));
}

export async function refreshBrowse(s) {
  const { refs } = s;
  const { parentId } = s.get().browseState;
  if (!parentId) return;
  refs.categoryRequest += 1;
  const request = refs.categoryRequest;
  const answer = await firstPage(parentId);
  if (request !== refs.categoryRequest) return;
  if (isOk(answer) && answer.data) {
    s.set((current) => ({
      browseState: { ...current.browseState, items: listOf(answer.data.items), total: answer.data.total || 0 },
    }));
  } else {
    errorToast(s, answer && answer.message);
  }
}
