import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { enrichTmdbTrendAssets } from '../../api/commands.js';
import CalendarPage from './CalendarPage.jsx';
import DiscoveryZone from './home/DiscoveryZone.jsx';
import HeroZone from './home/HeroZone.jsx';
import LibraryZone from './home/LibraryZone.jsx';
import TrendFloatingCard from './home/TrendFloatingCard.jsx';
import { enrichmentCandidates } from './home/trends.js';

// Rows are asked for this far before the end of the library zone.
export const LIBRARY_FILL_MARGIN_PX = 520;

const samePlace = (a, b) => a && b && a.media === b.media && a.left === b.left && a.top === b.top;

// The home page: three full-window zones on one moving stack, the calendar
// page over it and the trend hover card.
export default function HomeView(props) {
  const { data, zone, calendarItems, libraryRows, loadingLibraryRows } = props;
  const [calendar, setCalendar] = useState(null);
  const [hover, setHover] = useState(null);
  const sent = useRef(new Set());
  const library = useRef(null);
  // The hero's progress redraws this page every 120 ms; handlers that keep
  // their identity and call the latest property let the other zones skip it.
  const latest = useRef(props);
  latest.current = props;
  const stable = useMemo(() => {
    const call =
      (name) =>
      (...args) =>
        latest.current[name] && latest.current[name](...args);
    return {
      onOpenCategory: call('onOpenCategory'),
      onOpenRow: call('onOpenRow'),
      onOpenDetail: call('onOpenDetail'),
      onOpenCalendarItem: call('onOpenCalendarItem'),
      onLoadMoreLibraryRows: call('onLoadMoreLibraryRows'),
      onTrendAssetsLoaded: call('onTrendAssetsLoaded'),
    };
  }, []);

  const checkLibraryEnd = useCallback(() => {
    const element = library.current;
    if (!element) return;
    if (element.scrollHeight - element.scrollTop - element.clientHeight < LIBRARY_FILL_MARGIN_PX) {
      stable.onLoadMoreLibraryRows();
    }
  }, [stable]);
  useEffect(checkLibraryEnd);

  const onHover = useCallback((next) => setHover((current) => (samePlace(current, next) ? current : next)), []);

  const onVisibleItems = useCallback((items) => {
    const fresh = enrichmentCandidates(items, sent.current);
    if (!fresh.length) return;
    fresh.forEach((item) => sent.current.add(item.id));
    enrichTmdbTrendAssets({ items: fresh }).then(
      (answer) => {
        if (answer && answer.ok && Array.isArray(answer.data) && answer.data.length) {
          stable.onTrendAssetsLoaded(answer.data);
        }
      },
      () => {},
    );
  }, [stable]);

  const openCalendarPage = useCallback((date) => setCalendar({ date: date || null }), []);

  // The calendar page sits beside the viewport: the viewport contains its
  // paint, which would hold the page's layer below the window's chrome.
  return (
    <>
      <div className="home-viewport page-surface">
        <div className="home-stack" style={{ transform: `translateY(${-zone * 100}vh)` }}>
          <HeroZone {...props} />
          <DiscoveryZone
            categories={data.categories}
            trends={data.trends}
            tmdbStatus={data.tmdbStatus}
            calendarItems={calendarItems}
            onOpenCategory={stable.onOpenCategory}
            onOpenDetail={stable.onOpenDetail}
            onHover={onHover}
            onVisibleItems={onVisibleItems}
            onOpenCalendarItem={stable.onOpenCalendarItem}
            onOpenCalendarPage={openCalendarPage}
          />
          <LibraryZone
            ref={library}
            rows={libraryRows}
            loadingRows={loadingLibraryRows}
            onOpenRow={stable.onOpenRow}
            onOpenDetail={stable.onOpenDetail}
            onScroll={checkLibraryEnd}
          />
        </div>
        {hover ? <TrendFloatingCard {...hover} /> : null}
      </div>
      {calendar ? (
        <CalendarPage
          items={calendarItems}
          initialDate={calendar.date}
          onOpenItem={stable.onOpenCalendarItem}
          onClose={() => setCalendar(null)}
        />
      ) : null}
    </>
  );
}
