import { uiTexts } from '../../texts.js';
// Placeholder page; replace this file with the real page.
// Shown when view "search". MainApp passes exactly:
//   query, items, groups, onBack, onOpenDetail, onOpenCategoryGroup
export default function SearchView(props) {
  const { onBack } = props;
  return (
    <section className="standard-page page-surface search-page">
      <div className="page-heading">
        <h1>{props.title || 'SearchView'}</h1>
      </div>
      {onBack ? (
        <button type="button" className="pill-button" onClick={onBack}>
          {uiTexts.common.back}
        </button>
      ) : null}
    </section>
  );
}
