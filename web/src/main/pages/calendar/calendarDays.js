// Grouping of the episode calendar: days by air date, shows within a day,
// lanes of the calendar page and its month grids. Trakt sends air times as
// UTC instants; the user thinks in local days, so every date key here is a
// local calendar date (an episode airing at 23:30 local belongs to that day,
// whatever the UTC date is).
import { uiTexts } from '../../../texts.js';

const DATE_ONLY = /^(\d{4})-(\d{2})-(\d{2})$/;

const pad2 = (value) => String(value).padStart(2, '0');

// The key of a local date: year-month-day, four, two and two digits.
export function localKey(date) {
  return `${date.getFullYear()}-${pad2(date.getMonth() + 1)}-${pad2(date.getDate())}`;
}

export function toDateKey(text) {
  const value = typeof text === 'string' ? text.trim() : '';
  if (!value) return '';
  // A bare date names a day already; parsing it would make it UTC midnight
  // and move it a day back west of Greenwich.
  if (DATE_ONLY.test(value)) return value;
  const time = Date.parse(value);
  return Number.isNaN(time) ? value.slice(0, 10) : localKey(new Date(time));
}

// Local midnight of a key, or null when the key is not a real date.
function keyDate(key) {
  const match = DATE_ONLY.exec(typeof key === 'string' ? key : '');
  if (!match) return null;
  const [year, month, day] = [Number(match[1]), Number(match[2]) - 1, Number(match[3])];
  const date = new Date(year, month, day);
  return date.getFullYear() === year && date.getMonth() === month && date.getDate() === day ? date : null;
}

export function formatMonthDay(key) {
  const date = keyDate(key);
  return date ? `${date.getMonth() + 1}/${date.getDate()}` : key;
}

export function weekdayLabel(key) {
  const date = keyDate(key);
  return date ? uiTexts.home.weekdays[date.getDay()] : '';
}

export function groupByAirDate(entries) {
  const days = new Map();
  (entries || []).forEach((entry) => {
    const key = toDateKey(entry && entry.airDate);
    if (!key) return;
    if (!days.has(key)) days.set(key, []);
    days.get(key).push(entry);
  });
  return [...days.keys()]
    .sort((a, b) => (a < b ? -1 : a > b ? 1 : 0))
    .map((date) => ({ date, label: formatMonthDay(date), weekday: weekdayLabel(date), items: days.get(date) }));
}

export function showKey(entry) {
  const title = typeof entry.title === 'string' ? entry.title.trim().toLowerCase() : '';
  return title || entry.id;
}

export function sortByEpisode(entries) {
  const number = (value) => Number(value) || 0;
  return [...entries].sort(
    (a, b) => number(a.seasonNumber) - number(b.seasonNumber) || number(a.episodeNumber) - number(b.episodeNumber),
  );
}

export function groupByShow(entries) {
  const shows = new Map();
  (entries || []).forEach((entry) => {
    const key = showKey(entry);
    if (!shows.has(key)) shows.set(key, []);
    shows.get(key).push(entry);
  });
  return [...shows.entries()].map(([key, list]) => {
    const items = sortByEpisode(list);
    const first = items[0];
    return {
      key,
      title: first.title || '',
      seasonNumber: first.seasonNumber,
      episodeNumber: first.episodeNumber,
      episodeTitle: first.episodeTitle,
      poster: first.poster,
      items,
    };
  });
}

export function todayIndex(days, now = new Date()) {
  if (!days.length) return 0;
  const today = localKey(now);
  const index = days.findIndex((day) => day.date >= today);
  return index < 0 ? days.length - 1 : index;
}

export function nearestDate(days, key) {
  if (!days.length) return '';
  if (days.some((day) => day.date === key)) return key;
  const target = keyDate(key);
  if (!target) return days[0].date;
  let best = days[0].date;
  let bestDistance = Infinity;
  days.forEach((day) => {
    const date = keyDate(day.date);
    const distance = date ? Math.abs(date - target) : Infinity;
    if (distance < bestDistance) {
      best = day.date;
      bestDistance = distance;
    }
  });
  return best;
}

export function chunk(list, size) {
  const pieces = [];
  for (let i = 0; i < list.length; i += size) pieces.push(list.slice(i, i + size));
  return pieces;
}

// 42 local days from the Sunday on or before the first of the month.
export function monthDays(year, month) {
  const first = new Date(year, month, 1);
  const cells = [];
  for (let i = 0; i < 42; i += 1) {
    // Building each day from its parts keeps daylight-saving changes out.
    const date = new Date(year, month, 1 - first.getDay() + i);
    cells.push({ date: localKey(date), day: date.getDate(), inMonth: date.getMonth() === month });
  }
  return cells;
}

export function monthGrids(days, key, offset = 0, now = new Date()) {
  const reference = keyDate(key) || keyDate(days.length ? days[todayIndex(days, now)].date : '') || now;
  const grids = [];
  for (let i = 0; i < 3; i += 1) {
    const start = new Date(reference.getFullYear(), reference.getMonth() + offset + i, 1);
    const year = start.getFullYear();
    const month = start.getMonth();
    grids.push({ year, month, label: `${year}/${pad2(month + 1)}`, days: monthDays(year, month) });
  }
  return grids;
}

// The timeline's first shown day: the day before today leads when it can.
export const TIMELINE_DAYS = 5;

export function timelineStart(dayCount, today) {
  return Math.max(0, Math.min(dayCount - TIMELINE_DAYS, today - 1));
}

export function pageStart(start, direction, dayCount) {
  return Math.max(0, Math.min(Math.max(0, dayCount - TIMELINE_DAYS), start + direction * TIMELINE_DAYS));
}

// The calendar page's lanes: the selected day spread over lanes of four
// shows, every other day one lane of its first four.
export const LANE_SIZE = 4;

export function calendarLanes(days, selected) {
  const lanes = [];
  days.forEach((day) => {
    const shows = groupByShow(day.items);
    const pieces = day.date === selected ? chunk(shows, LANE_SIZE) : [shows.slice(0, LANE_SIZE)];
    pieces.forEach((entries, laneIndex) => {
      const items = entries.flatMap((show) => show.items);
      lanes.push({ group: { ...day, items }, entries, laneIndex });
    });
  });
  return lanes;
}
