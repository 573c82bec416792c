import { uiTexts } from '../../texts.js';
// Placeholder page; replace this file with the real page.
// Shown when view "browse". MainApp passes exactly:
//   title, parentId, items, total, onItemsChange, onBack, onOpenDetail
export default function BrowseView(props) {
  const { onBack } = props;
  return (
    <section className="standard-page page-surface browse-page">
      <div className="page-heading">
        <h1>{props.title || 'BrowseView'}</h1>
      </div>
      {onBack ? (
        <button type="button" className="pill-button" onClick={onBack}>
          {uiTexts.common.back}
        </button>
      ) : null}
    </section>
  );
}
