import { uiTexts } from '../../texts.js';
// Placeholder page; replace this file with the real page.
// Shown when view "servers". MainApp passes exactly:
//   settings, onBack, onSwitchServer, onSettingsChange
export default function ServersView(props) {
  const { onBack } = props;
  return (
    <section className="standard-page page-surface servers-page">
      <div className="page-heading">
        <h1>{props.title || 'ServersView'}</h1>
      </div>
      {onBack ? (
        <button type="button" className="pill-button" onClick={onBack}>
          {uiTexts.common.back}
        </button>
      ) : null}
    </section>
  );
}
