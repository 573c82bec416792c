import { describe, expect, it } from 'vitest';
import {
  calendarLanes,
  chunk,
  formatMonthDay,
  groupByAirDate,
  groupByShow,
  monthDays,
  monthGrids,
  nearestDate,
  pageStart,
  timelineStart,
  toDateKey,
  todayIndex,
  weekdayLabel,
} from './calendarDays.js';

// An air time given as local wall-clock time, sent the way Trakt sends it
// (a UTC instant), so the tests hold in every time zone the suite runs in.
const localAir = (y, m, d, h = 20, min = 0) => new Date(y, m - 1, d, h, min).toISOString();
const entry = (id, title, air, season = 1, episode = 1, extra = {}) => ({
  id,
  title,
  episodeTitle: `${title} ${season}x${episode}`,
  seasonNumber: season,
  episodeNumber: episode,
  airDate: air,
  poster: `http://img/${id}.jpg`,
  ...extra,
});
const daysOf = (...keys) => keys.map((date) => ({ date, items: [entry(date, 'x', date)] }));

describe('date keys', () => {
  it.each([
    ['late evening local stays on its day', localAir(2026, 12, 16, 23, 30), '2026-12-16'],
    ['just after local midnight', localAir(2026, 12, 17, 0, 10), '2026-12-17'],
    ['a bare date is its own day', '2026-03-08', '2026-03-08'],
    ['an unparsable text keeps its first ten characters', 'soon-ish: next week', 'soon-ish: '],
    ['empty', '', ''],
  ])('%s', (_name, text, key) => {
    expect(toDateKey(text)).toBe(key);
  });

  it('labels keys as local dates and leaves unparsable ones as they are', () => {
    expect(formatMonthDay('2026-03-08')).toBe('3/8');
    expect(weekdayLabel('2026-03-08')).toBe('周日');
    expect(weekdayLabel('2026-12-16')).toBe('周三');
    expect(formatMonthDay('soon-ish: ')).toBe('soon-ish: ');
    expect(weekdayLabel('soon-ish: ')).toBe('');
    expect(formatMonthDay('2026-02-30')).toBe('2026-02-30');
  });
});

describe('grouping', () => {
  it('groups by local air date in key order and drops entries without a date', () => {
    const days = groupByAirDate([
      entry('b', 'B', localAir(2026, 12, 17, 23, 30)),
      entry('a', 'A', localAir(2026, 12, 16, 1, 0)),
      entry('c', 'C', ''),
      entry('d', 'D', localAir(2026, 12, 17, 0, 5)),
    ]);
    expect(days.map((day) => [day.date, day.label, day.weekday, day.items.map((item) => item.id)])).toEqual([
      ['2026-12-16', '12/16', '周三', ['a']],
      ['2026-12-17', '12/17', '周四', ['b', 'd']],
    ]);
  });

  it('bundles one show by trimmed, lower-cased title with its lowest episode first', () => {
    const shows = groupByShow([
      entry('e3', 'Severance', '', 2, 3),
      entry('x1', 'Other', '', 1, 1),
      entry('e1', '  severance ', '', 2, 1),
      entry('e2', 'SEVERANCE', '', 1, 9),
      entry('n1', '', '', 0, 0),
    ]);
    expect(shows.map((show) => [show.key, show.items.map((item) => item.id)])).toEqual([
      ['severance', ['e2', 'e1', 'e3']],
      ['other', ['x1']],
      ['n1', ['n1']],
    ]);
    expect(shows[0]).toMatchObject({ title: 'SEVERANCE', seasonNumber: 1, episodeNumber: 9, poster: 'http://img/e2.jpg' });
    expect(shows[2].title).toBe('');
  });
});

describe('today and the timeline window', () => {
  const seven = daysOf('2026-12-10', '2026-12-11', '2026-12-12', '2026-12-13', '2026-12-14', '2026-12-15', '2026-12-16');
  const at = (y, m, d, h = 12) => new Date(y, m - 1, d, h);

  it.each([
    ['today the fourth shows days 3 to 7', at(2026, 12, 13), 3, 2],
    ['today the first shows days 1 to 5', at(2026, 12, 10), 0, 0],
    ['today before every day leads with the first', at(2026, 12, 1), 0, 0],
    ['no day today or later marks the last and shows the last five', at(2026, 12, 30), 6, 2],
    ['a gap picks the first later day', at(2026, 12, 12, 23), 2, 1],
  ])('%s', (_name, now, today, start) => {
    expect(todayIndex(seven, now)).toBe(today);
    expect(timelineStart(seven.length, today)).toBe(start);
  });

  it('takes today as the local date, also late in the evening', () => {
    // 23:50 local is the next UTC day east of Greenwich... or the same;
    // either way the local date decides.
    expect(todayIndex(seven, at(2026, 12, 13, 23))).toBe(3);
    expect(todayIndex(seven, at(2026, 12, 13, 0))).toBe(3);
    expect(todayIndex([], at(2026, 12, 13))).toBe(0);
  });

  it('pages by five days, clamped', () => {
    expect(pageStart(2, 1, 12)).toBe(7);
    expect(pageStart(7, 1, 12)).toBe(7);
    expect(pageStart(7, -1, 12)).toBe(2);
    expect(pageStart(2, -1, 12)).toBe(0);
    expect(pageStart(0, 1, 3)).toBe(0);
  });
});

describe('nearest day and lanes', () => {
  const days = daysOf('2026-01-05', '2026-01-09', '2026-01-20');

  it.each([
    ['a day with entries', '2026-01-09', '2026-01-09'],
    ['closest later day', '2026-01-08', '2026-01-09'],
    ['closest earlier day', '2026-01-12', '2026-01-09'],
    ['a tie takes the earlier day', '2026-01-07', '2026-01-05'],
    ['far after', '2026-03-01', '2026-01-20'],
    ['unparsable', 'someday', '2026-01-05'],
  ])('%s', (_name, key, expected) => {
    expect(nearestDate(days, key)).toBe(expected);
  });

  it('answers empty for no days and cuts lists into pieces', () => {
    expect(nearestDate([], '2026-01-01')).toBe('');
    expect(chunk([1, 2, 3, 4, 5, 6, 7], 4)).toEqual([
      [1, 2, 3, 4],
      [5, 6, 7],
    ]);
    expect(chunk([], 4)).toEqual([]);
  });

  it('spreads the selected day of seven shows over lanes of 4 and 3; other days keep their first 4', () => {
    const busy = Array.from({ length: 7 }, (_, i) => entry(`s${i}`, `Show ${i}`, localAir(2026, 1, 9)));
    const grouped = groupByAirDate([entry('a', 'A', localAir(2026, 1, 5)), ...busy]);
    const selected = calendarLanes(grouped, '2026-01-09');
    expect(selected.map((lane) => [lane.group.date, lane.laneIndex, lane.entries.length])).toEqual([
      ['2026-01-05', 0, 1],
      ['2026-01-09', 0, 4],
      ['2026-01-09', 1, 3],
    ]);
    expect(selected[2].group.items.map((item) => item.id)).toEqual(['s4', 's5', 's6']);
    const other = calendarLanes(grouped, '2026-01-05');
    expect(other.map((lane) => [lane.group.date, lane.entries.length])).toEqual([
      ['2026-01-05', 1],
      ['2026-01-09', 4],
    ]);
  });
});

describe('month grids', () => {
  it('starts on the Sunday on or before the first, 42 local days', () => {
    const march = monthDays(2026, 2); // 1 March 2026 is a Sunday
    expect(march).toHaveLength(42);
    expect(march[0]).toEqual({ date: '2026-03-01', day: 1, inMonth: true });
    const dec = monthDays(2026, 11); // 1 December 2026 is a Tuesday
    expect(dec.slice(0, 3)).toEqual([
      { date: '2026-11-29', day: 29, inMonth: false },
      { date: '2026-11-30', day: 30, inMonth: false },
      { date: '2026-12-01', day: 1, inMonth: true },
    ]);
    expect(dec.at(-1)).toEqual({ date: '2027-01-09', day: 9, inMonth: false });
    // Each cell's key names the same local day as its number.
    dec.forEach((cell) => expect(Number(cell.date.slice(8))).toBe(cell.day));
  });

  it('keeps the daylight-saving switch out of the cells', () => {
    const keys = [...monthDays(2026, 2), ...monthDays(2026, 10)].map((cell) => cell.date);
    expect(keys).toContain('2026-03-08');
    expect(keys).toContain('2026-11-01');
    expect(new Set(monthDays(2026, 2).map((cell) => cell.date)).size).toBe(42);
  });

  it('pages from the 31st of January by whole months', () => {
    const days = daysOf('2026-01-31');
    const labels = (offset) => monthGrids(days, '2026-01-31', offset).map((grid) => grid.label);
    expect(labels(1)).toEqual(['2026/02', '2026/03', '2026/04']);
    expect(labels(2)).toEqual(['2026/03', '2026/04', '2026/05']);
    expect(labels(-1)).toEqual(['2025/12', '2026/01', '2026/02']);
  });

  it('falls back to the today day, then to today', () => {
    const days = daysOf('2026-05-02', '2026-07-20');
    expect(monthGrids(days, '', 0, new Date(2026, 5, 1))[0].label).toBe('2026/07');
    expect(monthGrids([], null, 0, new Date(2026, 8, 15))[0]).toMatchObject({ year: 2026, month: 8, label: '2026/09' });
  });
});
