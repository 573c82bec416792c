// Paging and number groups of a season's episode list.
import { EPISODE_GROUP_SIZE } from '../../../texts.js';

// Seasons of up to this many episodes have no number groups.
export const GROUPLESS_EPISODES = 12;

export function pageCount(count, columns) {
  return Math.max(1, Math.ceil(count / Math.max(1, columns)));
}

export function clampPage(page, count, columns) {
  return Math.min(Math.max(0, page), pageCount(count, columns) - 1);
}

export function pageSlice(episodes, page, columns) {
  return episodes.slice(page * columns, page * columns + columns);
}

// Groups of 24 positions: 1-24, 25-48, ... up to the episode count.
export function episodeGroups(count) {
  if (count <= GROUPLESS_EPISODES) return [];
  const groups = [];
  for (let start = 1; start <= count; start += EPISODE_GROUP_SIZE) {
    const end = Math.min(count, start + EPISODE_GROUP_SIZE - 1);
    groups.push({ id: `${start}-${end}`, title: `${start}-${end}`, start, end });
  }
  return groups;
}

// A season whose numbers do not run within 1..count (a second season
// numbered 25 to 48, or gaps) would leave groups empty when picked by
// number, so such a season is grouped by position instead.
function groupsByNumber(episodes) {
  return episodes.every((episode) => {
    const number = Number(episode && episode.episodeNumber) || 0;
    return number === 0 || (number >= 1 && number <= episodes.length);
  });
}

// The number an episode is grouped and labelled by.
export function episodeKey(episodes, index) {
  const own = Number(episodes[index] && episodes[index].episodeNumber) || 0;
  if (own && groupsByNumber(episodes)) return own;
  return index + 1;
}

// The episodes of a group with their positions in the season and their
// button labels (their own number, at least two digits).
export function groupMembers(episodes, group) {
  if (!group) return [];
  const byNumber = groupsByNumber(episodes);
  const members = [];
  episodes.forEach((episode, index) => {
    const own = Number(episode && episode.episodeNumber) || 0;
    const key = own && byNumber ? own : index + 1;
    if (key >= group.start && key <= group.end) members.push({ episode, index });
  });
  return members.map(({ episode, index }, place) => {
    const number = Number(episode.episodeNumber) || group.start + place;
    return { episode, index, label: String(number).padStart(2, '0') };
  });
}

// The group that holds the selected episode (position e), else the first.
export function groupIndexFor(episodes, groups, selectedIndex) {
  if (groups.length === 0) return 0;
  const key = selectedIndex >= 0 ? episodeKey(episodes, selectedIndex) : episodeKey(episodes, 0);
  const found = groups.findIndex((group) => key >= group.start && key <= group.end);
  return found >= 0 ? found : 0;
}

// "S1E5": season 0 counts as 1; without a number, the position does.
export function episodeCode(episode, index) {
  const season = Number(episode && episode.seasonNumber) || 1;
  const number = Number(episode && episode.episodeNumber) || index + 1;
  return `S${season}E${number}`;
}
