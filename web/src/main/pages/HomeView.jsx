import { useCallback, useEffect, useRef, useState } from 'react';
import { selectHero, shownHome } from '../mainState.js';
import { shallowEqual, useMainActions, useMainState } from '../MainStore.jsx';
import CalendarPage from './CalendarPage.jsx';
import EmptyHome from './EmptyHome.jsx';
import DiscoveryZone from './home/DiscoveryZone.jsx';
import HeroZone from './home/HeroZone.jsx';
import LibraryZone from './home/LibraryZone.jsx';
import TrendFloatingCard from './home/TrendFloatingCard.jsx';
import { enrichmentCandidates } from './home/trends.js';
import { useKeptHome } from './home/keptHome.js';

// Rows are asked for this far before the end of the library zone.
export const LIBRARY_FILL_MARGIN_PX = 520;

const selectCarouselIndex = (state) => state.carouselIndex;
const selectNoIndex = () => -1;

const samePlace = (a, b) => a && b && a.media === b.media && a.left === b.left && a.top === b.top;

const selectZones = (state) => ({
  zone: state.homeZone,
  calendarItems: state.calendarItems,
  libraryRows: state.libraryRows,
  loadingLibraryRows: state.rowsLoading,
});

// The home page: the hero of the carousel's current turn over three zones,
// or the empty home while there is none.
export default function HomeView() {
  const data = useMainState(shownHome);
  const { shown } = useKeptHome();
  // Out of view the page stays as it was left and draws nothing for the
  // carousel's turns meanwhile; they show once it is back.
  const liveIndex = useMainState(shown ? selectCarouselIndex : selectNoIndex);
  const leftAt = useRef(liveIndex);
  if (shown) leftAt.current = liveIndex;
  const heroIndex = shown ? liveIndex : leftAt.current;
  const hero = selectHero(data, heroIndex);
  if (!hero) return <EmptyHome />;
  return <HomeZones data={data} hero={hero} heroIndex={heroIndex} />;
}

// Three full-window zones on one moving stack, the calendar page over it
// and the trend hover card.
function HomeZones({ data, hero, heroIndex }) {
  const { zone, calendarItems, libraryRows, loadingLibraryRows } = useMainState(selectZones, shallowEqual);
  const actions = useMainActions();
  const [calendar, setCalendar] = useState(null);
  const [hover, setHover] = useState(null);
  const sent = useRef(new Set());
  const library = useRef(null);
  // A title opened from here comes back to the zone it was opened from;
  // read through a reference, so the handler keeps its identity and the
  // memoised zones skip the redraws of the carousel's turns.
  const zoneNow = useRef(zone);
  zoneNow.current = zone;
  const onOpenDetail = useCallback(
    (media, seasonId, episodeId) => actions.openDetail(media, seasonId, episodeId, 'home', zoneNow.current),
    [actions],
  );

  const { shown } = useKeptHome();
  const checkLibraryEnd = useCallback(() => {
    const element = library.current;
    if (!element || !shown) return;
    if (element.scrollHeight - element.scrollTop - element.clientHeight < LIBRARY_FILL_MARGIN_PX) {
      actions.loadMoreLibraryRows(4, false);
    }
  }, [actions, shown]);
  useEffect(checkLibraryEnd);

  const onHover = useCallback((next) => setHover((current) => (samePlace(current, next) ? current : next)), []);

  const onVisibleItems = useCallback(
    (items) => {
      const fresh = enrichmentCandidates(items, sent.current);
      if (!fresh.length) return;
      fresh.forEach((item) => sent.current.add(item.id));
      actions.enrichVisibleTrends(fresh);
    },
    [actions],
  );

  const openCalendarPage = useCallback((date) => setCalendar({ date: date || null }), []);

  // A new build of the page came back without them: so does the kept one.
  useEffect(() => {
    if (shown) return;
    setCalendar(null);
    setHover(null);
  }, [shown]);

  // The calendar page sits beside the viewport: the viewport contains its
  // paint, which would hold the page's layer below the window's chrome.
  return (
    <>
      <div className="home-viewport page-surface">
        <div className="home-stack" style={{ transform: `translateY(${-zone * 100}vh)` }}>
          <HeroZone data={data} hero={hero} heroIndex={heroIndex} onOpenDetail={onOpenDetail} />
          <DiscoveryZone
            categories={data.categories}
            trends={data.trends}
            tmdbStatus={data.tmdbStatus}
            calendarItems={calendarItems}
            onOpenCategory={actions.openCategory}
            onOpenDetail={onOpenDetail}
            onHover={onHover}
            onVisibleItems={onVisibleItems}
            onOpenCalendarItem={actions.openCalendarItem}
            onOpenCalendarPage={openCalendarPage}
          />
          <LibraryZone
            ref={library}
            rows={libraryRows}
            loadingRows={loadingLibraryRows}
            onOpenRow={actions.openHomeRow}
            onOpenDetail={onOpenDetail}
            onScroll={checkLibraryEnd}
          />
        </div>
        {hover ? <TrendFloatingCard {...hover} /> : null}
      </div>
      {calendar ? (
        <CalendarPage
          items={calendarItems}
          initialDate={calendar.date}
          onOpenItem={actions.openCalendarItem}
          onClose={() => setCalendar(null)}
        />
      ) : null}
    </>
  );
}
