import { uiTexts } from '../../texts.js';

// Placeholder page; replace this file with the real page.
// Shown when view "home" and a hero exists. MainApp passes exactly:
//   data, hero, heroIndex, heroProgress, loading, zone, calendarItems,
//   libraryRows, loadingLibraryRows, onLoadMoreLibraryRows, onHeroIndex,
//   onOpenCategory, onOpenRow, onOpenDetail, onOpenResumeDetail,
//   onOpenCalendarItem, onPlay, onFavorite, onAddToWatchlist,
//   onOpenResourcePicker, onClearResume, overviewCollapseEnabled,
//   onTrendAssetsLoaded
export default function HomeView({ hero, zone, libraryRows }) {
  return (
    <div className="home-viewport">
      <section className="standard-page page-surface home-placeholder">
        <div className="page-heading">
          <h1>{hero ? hero.title : uiTexts.nav.carousel}</h1>
        </div>
        <p>
          {uiTexts.nav.library} · {zone} · {Array.isArray(libraryRows) ? libraryRows.length : 0}
        </p>
      </section>
    </div>
  );
}
