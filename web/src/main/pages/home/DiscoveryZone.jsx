import { memo, useMemo } from 'react';
import { uiTexts } from '../../../texts.js';
import CategoryCard from '../../cards/CategoryCard.jsx';
import { RailArrows } from '../../cards/RailArrow.jsx';
import SectionTitle from '../../cards/SectionTitle.jsx';
import CalendarTimeline from '../calendar/CalendarTimeline.jsx';
import TrendRail from './TrendRail.jsx';
import { splitTrends } from './trends.js';

// Zone 1: categories, the two ranked trend rails and the calendar timeline.
// Memoised: the hero's progress ticks do not reach it.
function DiscoveryZone({
  categories,
  trends,
  tmdbStatus,
  calendarItems,
  onOpenCategory,
  onOpenDetail,
  onHover,
  onVisibleItems,
  onOpenCalendarItem,
  onOpenCalendarPage,
}) {
  const { movies, series } = useMemo(() => splitTrends(trends), [trends]);
  const rail = (title, items) => (
    <TrendRail
      title={title}
      items={items}
      emptyMessage={tmdbStatus}
      onOpenDetail={onOpenDetail}
      onHover={onHover}
      onVisibleItems={onVisibleItems}
    />
  );
  return (
    <section className="home-zone zone-two">
      <div className="zone-two-main">
        <div className="category-section">
          <div className="rail-header">
            <SectionTitle title={uiTexts.nav.categories} />
            <RailArrows target="category" />
          </div>
          <div className="category-rail padded-rail" data-rail="category">
            {(categories || []).map((category) => (
              <CategoryCard key={category.id} category={category} onClick={onOpenCategory} />
            ))}
          </div>
        </div>
        {rail(uiTexts.home.movieTrend, movies)}
        {rail(uiTexts.home.seriesTrend, series)}
        <CalendarTimeline items={calendarItems} onOpenItem={onOpenCalendarItem} onOpenDetailPage={onOpenCalendarPage} />
      </div>
    </section>
  );
}

export default memo(DiscoveryZone);
