import { uiTexts } from '../../texts.js';
// Placeholder page; replace this file with the real page.
// Shown when view "settings". MainApp passes exactly:
//   initialSettings, traktAuthNotice, onBack, onSettingsChange
export default function SettingsView(props) {
  const { onBack } = props;
  return (
    <section className="standard-page page-surface settings-page">
      <div className="page-heading">
        <h1>{props.title || 'SettingsView'}</h1>
      </div>
      {onBack ? (
        <button type="button" className="pill-button" onClick={onBack}>
          {uiTexts.common.back}
        </button>
      ) : null}
    </section>
  );
}
