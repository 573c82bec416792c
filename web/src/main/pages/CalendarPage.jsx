import { useEffect, useMemo, useRef, useState } from 'react';
import ArrowLeft from 'lucide-react/dist/esm/icons/arrow-left.js';
import ChevronLeft from 'lucide-react/dist/esm/icons/chevron-left.js';
import ChevronRight from 'lucide-react/dist/esm/icons/chevron-right.js';
import { useOverlay } from '../../hooks/useOverlay.js';
import { uiTexts } from '../../texts.js';
import { cx } from '../cards/cardUtils.js';
import SectionTitle from '../cards/SectionTitle.jsx';
import CalendarDayColumn from './calendar/CalendarDayColumn.jsx';
import { calendarLanes, groupByAirDate, monthGrids, nearestDate, todayIndex } from './calendar/calendarDays.js';

// The full calendar over the home page: every day as a column, the selected
// day spread over lanes of four shows, and three month grids.
export default function CalendarPage({ items, initialDate, onClose, onOpenItem }) {
  const days = useMemo(() => groupByAirDate(items), [items]);
  const [chosen, setChosen] = useState(() => initialDate || (days.length ? days[todayIndex(days)].date : ''));
  const [offset, setOffset] = useState(0);
  const timeline = useRef(null);
  useOverlay(onClose);
  // The selection always names a day that has entries.
  const selected = days.length ? nearestDate(days, chosen || days[0].date) : '';
  const lanes = useMemo(() => calendarLanes(days, selected), [days, selected]);
  const updated = useMemo(() => new Set(days.map((day) => day.date)), [days]);
  const grids = monthGrids(days, selected, offset);

  useEffect(() => {
    const box = timeline.current && timeline.current.querySelector('.calendar-detail-day.active:not(.continuation)');
    if (box && box.scrollIntoView) box.scrollIntoView({ behavior: 'smooth', inline: 'center', block: 'nearest' });
  }, [selected, lanes.length]);

  // The timeline exists only while there are days; the wheel handler is set
  // again when it appears or goes.
  const hasDays = days.length > 0;
  useEffect(() => {
    const element = timeline.current;
    if (!element) return undefined;
    const onWheel = (event) => {
      event.preventDefault();
      event.stopPropagation();
      const sideways = Math.abs(event.deltaX) > Math.abs(event.deltaY);
      const sign = Math.sign(sideways ? event.deltaX : event.deltaY);
      if (sign) element.scrollBy({ left: sign * Math.max(320, 0.82 * element.clientWidth), behavior: 'smooth' });
    };
    element.addEventListener('wheel', onWheel, { passive: false });
    return () => element.removeEventListener('wheel', onWheel, { passive: false });
  }, [hasDays]);

  return (
    <div className="calendar-detail-page">
      <div className="calendar-detail-topbar">
        <button type="button" className="small-round" onClick={onClose}>
          <ArrowLeft size={16} />
        </button>
        <SectionTitle title={uiTexts.home.calendar} />
      </div>
      {days.length ? (
        <div className="calendar-detail-layout">
          <div className="calendar-detail-left">
            <div className="calendar-detail-timeline" ref={timeline}>
              {lanes.map((lane) => {
                const active = lane.group.date === selected;
                return (
                  <div
                    key={`${lane.group.date}:${lane.laneIndex}`}
                    className={cx('calendar-detail-day', active && 'active', lane.laneIndex > 0 && 'continuation')}
                    onClick={() => setChosen(lane.group.date)}
                  >
                    <CalendarDayColumn
                      group={lane.group}
                      entries={lane.entries}
                      expanded
                      active={active}
                      continuation={lane.laneIndex > 0}
                      onOpenItem={onOpenItem}
                    />
                  </div>
                );
              })}
            </div>
          </div>
          <div className="calendar-detail-right">
            <div className="month-calendar-controls">
              <button type="button" className="small-round month-page-up" onClick={() => setOffset((value) => value - 1)}>
                <ChevronLeft size={15} />
              </button>
              <button type="button" className="small-round month-page-down" onClick={() => setOffset((value) => value + 1)}>
                <ChevronRight size={15} />
              </button>
            </div>
            {grids.map((grid) => (
              <div key={`${grid.year}-${grid.month}`} className="month-calendar-card month-calendar-stack">
                <div className="month-calendar-title">{grid.label}</div>
                <div className="month-calendar-grid">
                  {grid.days.map((cell) => (
                    <button
                      type="button"
                      key={cell.date}
                      className={cx(
                        'month-day',
                        cell.date === selected && 'active',
                        updated.has(cell.date) && 'has-update',
                        !cell.inMonth && 'muted',
                      )}
                      onClick={() => setChosen(nearestDate(days, cell.date))}
                    >
                      {cell.day}
                    </button>
                  ))}
                </div>
              </div>
            ))}
          </div>
        </div>
      ) : (
        <div className="quiet-empty calendar-empty">{uiTexts.home.calendarEmpty}</div>
      )}
    </div>
  );
}
