import { uiTexts } from '../../texts.js';
// Placeholder page; replace this file with the real page.
// Shown when view "grouped". MainApp passes exactly:
//   title, groups, kind, onBack, onOpenDetail, onOpenResumeDetail, onPlay, onFavorite, onAddToWatchlist, onClearResume
export default function GroupedView(props) {
  const { onBack } = props;
  return (
    <section className="standard-page page-surface grouped-page">
      <div className="page-heading">
        <h1>{props.title || 'GroupedView'}</h1>
      </div>
      {onBack ? (
        <button type="button" className="pill-button" onClick={onBack}>
          {uiTexts.common.back}
        </button>
      ) : null}
    </section>
  );
}
