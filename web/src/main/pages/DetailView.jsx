import { uiTexts } from '../../texts.js';
// Placeholder page; replace this file with the real page.
// Shown when view "detail" and a detail media. MainApp passes exactly:
//   media, detail, artworkBackdrop, selectedSeasonId, selectedEpisodeId, selectedResourceId, resourceCandidates, resourcePickerOpen, onBack, onPlay, onPlayExternal, onOpenResourcePicker, onCloseResourcePicker, onFavorite, onAddToWatchlist, onOpenDetail, onSeasonChange, onResourceChange, overviewCollapseEnabled, slimProgressEnabled, onMarkPlayed, onMarkPlayedToHere, onMarkSeasonPlayed, onClearProgress, onEpisodeChange
export default function DetailView(props) {
  const { onBack } = props;
  return (
    <section className="standard-page page-surface detail-page">
      <div className="page-heading">
        <h1>{props.title || 'DetailView'}</h1>
      </div>
      {onBack ? (
        <button type="button" className="pill-button" onClick={onBack}>
          {uiTexts.common.back}
        </button>
      ) : null}
    </section>
  );
}
