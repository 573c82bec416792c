import { useEffect, useMemo, useRef, useState } from 'react';
import ChevronLeft from 'lucide-react/dist/esm/icons/chevron-left.js';
import ChevronRight from 'lucide-react/dist/esm/icons/chevron-right.js';
import { uiTexts } from '../../../texts.js';
import { cx } from '../../cards/cardUtils.js';
import SectionTitle from '../../cards/SectionTitle.jsx';
import CalendarDayColumn from './CalendarDayColumn.jsx';
import { groupByAirDate, pageStart, TIMELINE_DAYS, timelineStart, todayIndex } from './calendarDays.js';

export const CALENDAR_PAGING_MS = 340;
const SWIPE_MIN = 22;

// Five days side by side, paged five at a time, the day before today first.
export default function CalendarTimeline({ items, onOpenDetailPage, onOpenItem }) {
  const days = useMemo(() => groupByAirDate(items), [items]);
  const today = todayIndex(days);
  const [start, setStart] = useState(() => timelineStart(days.length, today));
  const [paging, setPaging] = useState('');
  const section = useRef(null);
  const pagingTimer = useRef(0);
  const page = useRef(null);

  useEffect(() => {
    if (days.length) setStart(timelineStart(days.length, today));
  }, [today, days.length]);

  page.current = (direction) => {
    setPaging(direction > 0 ? 'next' : 'prev');
    setStart((value) => pageStart(value, direction, days.length));
    clearTimeout(pagingTimer.current);
    pagingTimer.current = setTimeout(() => setPaging(''), CALENDAR_PAGING_MS);
  };

  // A sideways swipe pages the timeline and stays here; vertical wheel
  // movement is left to the page (the zone rule skips this section).
  useEffect(() => {
    const element = section.current;
    const onWheel = (event) => {
      if (Math.abs(event.deltaX) <= Math.abs(event.deltaY)) return;
      event.preventDefault();
      event.stopPropagation();
      if (Math.abs(event.deltaX) > SWIPE_MIN) page.current(Math.sign(event.deltaX));
    };
    element.addEventListener('wheel', onWheel, { passive: false });
    return () => {
      element.removeEventListener('wheel', onWheel, { passive: false });
      clearTimeout(pagingTimer.current);
    };
  }, []);

  const openPage = () => {
    const day = days[today] || days[0];
    if (onOpenDetailPage) onOpenDetailPage(day ? day.date : null);
  };

  return (
    <section className="calendar-timeline-section" ref={section}>
      <div className="calendar-timeline-header">
        <button type="button" className="calendar-title-button" onClick={openPage}>
          <SectionTitle title={uiTexts.home.calendar} />
          <ChevronRight size={18} />
        </button>
        <div className="calendar-actions">
          <button type="button" className="small-round" onClick={() => page.current(-1)}>
            <ChevronLeft size={15} />
          </button>
          <button type="button" className="small-round" onClick={() => page.current(1)}>
            <ChevronRight size={15} />
          </button>
        </div>
      </div>
      {days.length ? (
        <div className={cx('calendar-timeline-rail', paging && `is-paging-${paging}`)}>
          {days.slice(start, start + TIMELINE_DAYS).map((day, offset) => (
            <CalendarDayColumn
              key={day.date}
              group={day}
              active={start + offset === today}
              maxCollapsedItems={5}
              onOpenItem={onOpenItem}
            />
          ))}
        </div>
      ) : (
        <div className="quiet-empty calendar-empty">{uiTexts.home.calendarEmpty}</div>
      )}
    </section>
  );
}
