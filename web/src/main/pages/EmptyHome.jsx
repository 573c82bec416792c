import Clapperboard from 'lucide-react/dist/esm/icons/clapperboard.js';
import RefreshCw from 'lucide-react/dist/esm/icons/refresh-cw.js';
import Server from 'lucide-react/dist/esm/icons/server.js';
import ServerOff from 'lucide-react/dist/esm/icons/server-off.js';
import { uiTexts } from '../../texts.js';
import LoadingMark from '../components/LoadingMark.jsx';
import { hasAccessToken } from '../mainState.js';
import { shallowEqual, useMainActions, useMainState } from '../MainStore.jsx';

const selectEmpty = (state) => ({
  loading: state.homeLoading,
  error: state.toast.message,
  failure: hasAccessToken(state.settings) ? state.homeFailure : null,
});

// The home page while nothing can be shown: the loading mark while the home
// page loads; the failure of the active server's home page, with another
// try, when it could not be had; else the hint to connect a server.
// Shown when view "home" and no hero.
export default function EmptyHome() {
  const { loading, error, failure } = useMainState(selectEmpty, shallowEqual);
  const actions = useMainActions();
  const onOpenSettings = () => actions.switchView('servers');
  const onRetry = () => actions.loadHome();
  if (loading) {
    return (
      <div className="empty-home page-surface loading-home">
        <div className="loading-logo">
          <LoadingMark />
        </div>
      </div>
    );
  }
  if (failure) {
    return (
      <div className="empty-home page-surface">
        <div className="empty-panel home-failure" role="alert">
          <ServerOff size={42} />
          <h1>{uiTexts.home.loadFailed}</h1>
          {failure.message ? <p>{failure.message}</p> : null}
          <div className="empty-actions">
            <button type="button" className="pill-button" onClick={onRetry}>
              <RefreshCw size={18} />
              <span>{uiTexts.home.retry}</span>
            </button>
            <button type="button" className="pill-button muted" onClick={onOpenSettings}>
              <Server size={18} />
              <span>{uiTexts.nav.servers}</span>
            </button>
          </div>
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
