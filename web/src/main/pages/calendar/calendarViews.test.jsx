import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render } from '@testing-library/react';
import CalendarPage from '../CalendarPage.jsx';
import CalendarTimeline from './CalendarTimeline.jsx';
import { localKey } from './calendarDays.js';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

// Local evening air times, `offset` days from today.
const dayFrom = (offset, hour = 21) => {
  const date = new Date();
  date.setHours(hour, 30, 0, 0);
  date.setDate(date.getDate() + offset);
  return date;
};
const entry = (id, title, offset, season = 1, episode = 1) => ({
  id,
  title,
  episodeTitle: `${title} ep ${episode}`,
  seasonNumber: season,
  episodeNumber: episode,
  airDate: dayFrom(offset).toISOString(),
  poster: `http://img/${id}.jpg`,
});
const oneADay = (from, count) => Array.from({ length: count }, (_, i) => entry(`d${i}`, `Show ${i}`, from + i));
const labels = (container) => [...container.querySelectorAll('.calendar-date-label')].map((el) => el.textContent);
const labelOf = (offset) => {
  const date = dayFrom(offset);
  return `${date.getMonth() + 1}/${date.getDate()}`;
};

describe('calendar timeline', () => {
  it('leads with the day before today and pages five days, clamped', () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    // Twelve days, today the fourth: days 3 to 7 first.
    const { container } = render(<CalendarTimeline items={oneADay(-3, 12)} />);
    expect(labels(container)).toEqual([-1, 0, 1, 2, 3].map(labelOf));
    expect(container.querySelector('.calendar-day-column.current .calendar-date-label').textContent).toBe(labelOf(0));
    const [prev, next] = container.querySelectorAll('.calendar-actions button');
    fireEvent.click(next);
    expect(labels(container)).toEqual([4, 5, 6, 7, 8].map(labelOf));
    expect(container.querySelector('.calendar-timeline-rail').className).toBe('calendar-timeline-rail is-paging-next');
    act(() => vi.advanceTimersByTime(340));
    expect(container.querySelector('.calendar-timeline-rail').className).toBe('calendar-timeline-rail');
    fireEvent.click(next);
    expect(labels(container)).toEqual([4, 5, 6, 7, 8].map(labelOf));
    fireEvent.click(prev);
    fireEvent.click(prev);
    expect(labels(container)).toEqual([-3, -2, -1, 0, 1].map(labelOf));
    expect(container.querySelector('.calendar-timeline-rail').className).toContain('is-paging-prev');
  });

  it('pages on a sideways swipe over 22 and keeps it from the page; vertical wheel passes', () => {
    const { container } = render(<CalendarTimeline items={oneADay(-3, 12)} />);
    const section = container.querySelector('.calendar-timeline-section');
    const onWindowWheel = vi.fn();
    window.addEventListener('wheel', onWindowWheel);
    const swipe = (deltaX, deltaY) => {
      const event = new WheelEvent('wheel', { deltaX, deltaY, bubbles: true, cancelable: true });
      act(() => {
        section.dispatchEvent(event);
      });
      return event.defaultPrevented;
    };
    expect(swipe(10, 2)).toBe(true);
    expect(labels(container)[0]).toBe(labelOf(-1));
    expect(swipe(40, 5)).toBe(true);
    expect(labels(container)[0]).toBe(labelOf(4));
    expect(onWindowWheel).not.toHaveBeenCalled();
    expect(swipe(5, 100)).toBe(false);
    expect(onWindowWheel).toHaveBeenCalledTimes(1);
    window.removeEventListener('wheel', onWindowWheel);
  });

  it('stacks five shows of a day and counts the rest; opens today in the page', () => {
    const busy = Array.from({ length: 7 }, (_, i) => entry(`s${i}`, `Show ${i}`, 0));
    const onOpenDetailPage = vi.fn();
    const { container } = render(<CalendarTimeline items={busy} onOpenDetailPage={onOpenDetailPage} />);
    const column = container.querySelector('.calendar-day-column');
    expect(column.className).toBe('calendar-day-column current compact');
    expect(column.style.getPropertyValue('--calendar-count')).toBe('7');
    expect(column.querySelectorAll('.calendar-episode-card')).toHaveLength(5);
    expect(column.querySelector('.calendar-more-node').textContent).toBe('2 more...');
    expect(column.querySelector('.calendar-more-node').style.getPropertyValue('--stack-index')).toBe('5');
    fireEvent.click(container.querySelector('.calendar-title-button'));
    expect(onOpenDetailPage).toHaveBeenCalledWith(localKey(dayFrom(0)));
  });

  it('bundles the episodes of one show and opens the first', () => {
    const onOpenItem = vi.fn();
    const items = [entry('b3', 'Andor', 0, 2, 3), entry('b1', ' andor', 0, 2, 1), entry('b2', 'ANDOR ', 0, 2, 2)];
    const { container } = render(<CalendarTimeline items={items} onOpenItem={onOpenItem} />);
    const card = container.querySelector('.calendar-episode-card');
    expect(container.querySelectorAll('.calendar-episode-card')).toHaveLength(1);
    expect(card.className).toBe('calendar-episode-card is-bundle');
    expect(card.querySelector('.calendar-episode-code').textContent).toBe('S2E1+');
    expect(card.querySelector('.calendar-episode-caption').textContent).toBe('本日更新：共3集');
    expect(card.querySelector('.calendar-poster-front').getAttribute('src')).toBe('http://img/b1.jpg');
    expect(card.querySelector('.calendar-poster-back').getAttribute('src')).toBe('http://img/b2.jpg');
    fireEvent.click(card);
    expect(onOpenItem).toHaveBeenCalledWith(items[1]);
  });

  it('shows the empty text without entries', () => {
    const { container } = render(<CalendarTimeline items={[]} onOpenDetailPage={vi.fn()} />);
    expect(container.querySelector('.quiet-empty.calendar-empty').textContent).toBe('第三方追剧数据源尚未接入');
  });
});

describe('calendar page', () => {
  const busyDay = () => [
    entry('a', 'Alone', -2),
    ...Array.from({ length: 7 }, (_, i) => entry(`s${i}`, `Show ${i}`, 0)),
    entry('z', 'Later', 3),
  ];
  const lanes = (container) =>
    [...container.querySelectorAll('.calendar-detail-day')].map((box) => [
      box.className,
      box.querySelectorAll('.calendar-episode-card').length,
    ]);

  it('spreads the selected day over lanes of four; other days keep their first four', () => {
    const { container } = render(<CalendarPage items={busyDay()} initialDate={null} onClose={vi.fn()} />);
    expect(lanes(container)).toEqual([
      ['calendar-detail-day', 1],
      ['calendar-detail-day active', 4],
      ['calendar-detail-day active continuation', 3],
      ['calendar-detail-day', 1],
    ]);
    const columns = container.querySelectorAll('.calendar-day-column');
    expect(columns[2].className).toBe('calendar-day-column current expanded continuation');
    fireEvent.click(container.querySelectorAll('.calendar-detail-day')[0]);
    expect(lanes(container)).toEqual([
      ['calendar-detail-day active', 1],
      ['calendar-detail-day', 4],
      ['calendar-detail-day', 1],
    ]);
  });

  it('selects the nearest day with entries from a month cell, the cell of its local date lit', () => {
    // 23:30 local: the UTC date is another day in either time zone of the suite.
    const at = (id, title, day) => ({ ...entry(id, title, 0), airDate: new Date(2026, 0, day, 23, 30).toISOString() });
    const items = [at('a', 'A', 5), ...Array.from({ length: 7 }, (_, i) => at(`s${i}`, `S${i}`, 9)), at('z', 'Z', 20)];
    const { container } = render(<CalendarPage items={items} initialDate="2026-01-20" onClose={vi.fn()} />);
    const january = () => container.querySelector('.month-calendar-card');
    const texts = (selector) => [...container.querySelectorAll(selector)].map((cell) => cell.textContent);
    expect(january().querySelector('.month-calendar-title').textContent).toBe('2026/01');
    expect(texts('.month-calendar-title')).toEqual(['2026/01', '2026/02', '2026/03']);
    expect(texts('.month-day.has-update')).toEqual(['5', '9', '20']);
    expect(texts('.month-day.active')).toEqual(['20']);
    expect(january().querySelectorAll('.month-day')[0].className).toBe('month-day muted');
    const cell = [...january().querySelectorAll('.month-day:not(.muted)')].find((button) => button.textContent === '12');
    fireEvent.click(cell);
    expect(texts('.month-day.active')).toEqual(['9']);
    expect(container.querySelector('.calendar-detail-day.active .calendar-date-label').textContent).toBe('1/9');
    expect(container.querySelectorAll('.calendar-detail-day.active')).toHaveLength(2);
  });

  it('pages the month grids and scrolls its lanes sideways on any wheel', () => {
    const onClose = vi.fn();
    const { container } = render(<CalendarPage items={busyDay()} initialDate={null} onClose={onClose} />);
    const title = () => container.querySelector('.month-calendar-title').textContent;
    const first = title();
    fireEvent.click(container.querySelector('.month-page-down'));
    expect(title()).not.toBe(first);
    fireEvent.click(container.querySelector('.month-page-up'));
    expect(title()).toBe(first);
    const timeline = container.querySelector('.calendar-detail-timeline');
    timeline.scrollBy = vi.fn();
    const event = new WheelEvent('wheel', { deltaY: -50, bubbles: true, cancelable: true });
    timeline.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(true);
    expect(timeline.scrollBy).toHaveBeenCalledWith({ left: -320, behavior: 'smooth' });
    fireEvent.click(container.querySelector('.calendar-detail-topbar button'));
    expect(onClose).toHaveBeenCalled();
  });

  it('shows the empty text without entries', () => {
    const { container } = render(<CalendarPage items={[]} initialDate="2026-01-01" onClose={vi.fn()} />);
    expect(container.querySelector('.calendar-empty').textContent).toBe('第三方追剧数据源尚未接入');
  });
});
