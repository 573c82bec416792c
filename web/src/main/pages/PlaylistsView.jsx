import { uiTexts } from '../../texts.js';
// Placeholder page; replace this file with the real page.
// Shown when view "playlists". MainApp passes exactly:
//   playlists, aggregatedFavorites, aggregateFavoritesEnabled, onBack, onOpenDetail, onOpenGroupedFavorites, onOpenWatchlist
export default function PlaylistsView(props) {
  const { onBack } = props;
  return (
    <section className="standard-page page-surface playlists-page">
      <div className="page-heading">
        <h1>{props.title || 'PlaylistsView'}</h1>
      </div>
      {onBack ? (
        <button type="button" className="pill-button" onClick={onBack}>
          {uiTexts.common.back}
        </button>
      ) : null}
    </section>
  );
}
