import Clapperboard from 'lucide-react/dist/esm/icons/clapperboard.js';
import Server from 'lucide-react/dist/esm/icons/server.js';
import { uiTexts } from '../../texts.js';
import LoadingMark from '../components/LoadingMark.jsx';

// The home page while nothing can be shown: the loading mark while the home
// page loads, else the hint to connect a server.
// Shown when view "home" and no hero. MainApp passes exactly:
//   loading, onOpenSettings, error
export default function EmptyHome({ loading, onOpenSettings, error }) {
  if (loading) {
    return (
      <div className="empty-home page-surface loading-home">
        <div className="loading-logo">
          <LoadingMark />
        </div>
      </div>
    );
  }
  return (
    <div className="empty-home page-surface">
      <div className="empty-panel">
        <Clapperboard size={42} />
        <h1>{uiTexts.home.connectFirst}</h1>
        {error ? <p>{error}</p> : null}
        <button type="button" className="pill-button" onClick={onOpenSettings}>
          <Server size={18} />
          <span>{uiTexts.nav.servers}</span>
        </button>
      </div>
    </div>
  );
}
