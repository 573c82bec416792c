import { pageTexts } from '../../../texts.js';
import { cx } from '../../cards/cardUtils.js';
import CalendarEntryCard from './CalendarEntryCard.jsx';
import { groupByShow } from './calendarDays.js';

export default function CalendarDayColumn({
  group,
  active = false,
  expanded = false,
  maxCollapsedItems = 5,
  onOpenItem,
  continuation = false,
  entries,
}) {
  const shows = entries || groupByShow(group.items);
  const shown = expanded ? shows : shows.slice(0, maxCollapsedItems);
  const hidden = shows.length - shown.length;
  return (
    <div
      className={cx(
        'calendar-day-column',
        active && 'current',
        hidden > 0 && 'compact',
        expanded && 'expanded',
        continuation && 'continuation',
      )}
      style={{ '--calendar-count': group.items.length }}
    >
      <div className="calendar-date-row">
        <span className="calendar-date-label">{group.label}</span>
        <span className="calendar-weekday-pill">{group.weekday}</span>
      </div>
      <div className="calendar-axis">
        <span className="calendar-date-node" />
      </div>
      <div className="calendar-episodes">
        {shown.map((entry, index) => (
          <CalendarEntryCard key={entry.key} entry={entry} index={index} onOpenItem={onOpenItem} />
        ))}
        {hidden > 0 ? (
          <div className="calendar-more-node" style={{ '--stack-index': shown.length }}>
            <span className="calendar-episode-dot" />
            {hidden}
            {pageTexts.calendar.more}
          </div>
        ) : null}
      </div>
    </div>
  );
}
