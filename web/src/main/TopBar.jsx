import { useEffect, useRef, useState } from 'react';
import Minus from 'lucide-react/dist/esm/icons/minus.js';
import Square from 'lucide-react/dist/esm/icons/square.js';
import X from 'lucide-react/dist/esm/icons/x.js';
import House from 'lucide-react/dist/esm/icons/house.js';
import Grid3x3 from 'lucide-react/dist/esm/icons/grid-3x3.js';
import ListVideo from 'lucide-react/dist/esm/icons/list-video.js';
import Heart from 'lucide-react/dist/esm/icons/heart.js';
import Search from 'lucide-react/dist/esm/icons/search.js';
import RefreshCw from 'lucide-react/dist/esm/icons/refresh-cw.js';
import Settings from 'lucide-react/dist/esm/icons/settings.js';
import { useOverlay } from '../hooks/useOverlay.js';
import { SEARCH_HISTORY_LIMIT, homeZoneLabels, pageTexts, uiTexts } from '../texts.js';
import { selectActiveServer } from './mainState.js';
import { shallowEqual, useMainActions, useMainState } from './MainStore.jsx';
import LogoMark from './components/LogoMark.jsx';
import ServerIcon from './components/ServerIcon.jsx';

const ZONE_ICONS = [House, Grid3x3, ListVideo];
// Leaving the field hides the history a little later, so a click in the
// panel still lands.
const BLUR_DELAY_MS = 160;

const keepFocus = (event) => event.preventDefault();

function QuickServerMenu({ servers, onSwitchServer, onClose }) {
  return (
    <div className="quick-server-menu" onContextMenu={(event) => event.preventDefault()}>
      {servers.map((server) => (
        <div className="quick-server-group" key={server.id}>
          <button type="button" className="quick-server-main" onClick={() => onSwitchServer(server.id)}>
            <ServerIcon icon={server.icon} />
            <span>{server.name || pageTexts.servers.defaultName}</span>
          </button>
          {(Array.isArray(server.lines) ? server.lines : []).map((line) => (
            <button
              type="button"
              key={line.id}
              className={`quick-server-line${line.id === server.activeLineId ? ' active' : ''}`}
              onClick={() => {
                onSwitchServer(server.id, line.id);
                onClose();
              }}
            >
              {line.name}
            </button>
          ))}
        </div>
      ))}
    </div>
  );
}

const selectBar = (state) => ({
  view: state.view,
  homeZone: state.homeZone,
  settings: state.settings,
  query: state.query,
});

// The window's top bar: window buttons, the server switch, the home zones,
// the search with its history, refresh and settings.
export default function TopBar() {
  const { view, homeZone, settings, query } = useMainState(selectBar, shallowEqual);
  const actions = useMainActions();
  const activeServer = selectActiveServer(settings);
  const servers = settings.servers;
  const searchHistory = settings.searchHistory;
  const [menuOpen, setMenuOpen] = useState(false);
  const [focused, setFocused] = useState(false);
  const blurTimer = useRef(null);
  const switchWrap = useRef(null);
  const field = useRef(null);
  // The page never keeps more entries than the limit; a document written by
  // other hands may hold thousands, and the panel is drawn on every frame.
  const history = Array.isArray(searchHistory) ? searchHistory.slice(0, SEARCH_HISTORY_LIMIT) : [];
  const serverList = Array.isArray(servers) ? servers : [];

  useEffect(() => () => clearTimeout(blurTimer.current), []);
  // The quick menu does not outlive the page it was opened over.
  useEffect(() => setMenuOpen(false), [view]);
  useOverlay(() => setMenuOpen(false), menuOpen, [switchWrap]);
  useOverlay(() => {
    if (field.current) field.current.blur();
    setFocused(false);
  }, focused);

  const onFocus = () => {
    clearTimeout(blurTimer.current);
    setFocused(true);
  };
  const onBlur = () => {
    clearTimeout(blurTimer.current);
    blurTimer.current = setTimeout(() => setFocused(false), BLUR_DELAY_MS);
  };

  return (
    <>
      <div className="main-window-controls no-drag">
        <button type="button" title={pageTexts.window.minimize} onClick={() => actions.controlWindow('minimize')}>
          <Minus size={17} />
        </button>
        <button type="button" title={pageTexts.window.maximize} onClick={() => actions.controlWindow('maximize')}>
          <Square size={13} />
        </button>
        <button type="button" title={pageTexts.window.close} onClick={() => actions.controlWindow('close')}>
          <X size={16} />
        </button>
      </div>

      <div className="app-logo-static" aria-label={pageTexts.window.brand}>
        <LogoMark />
      </div>

      <nav className="side-nav no-drag" aria-label={uiTexts.nav.carousel}>
        <div className="server-switch-wrap" ref={switchWrap}>
          <button
            type="button"
            className={`nav-button server-switch${view === 'servers' ? ' active' : ''}`}
            title={uiTexts.nav.servers}
            onClick={actions.openServers}
            onContextMenu={(event) => {
              event.preventDefault();
              setMenuOpen((open) => !open);
            }}
          >
            <ServerIcon icon={activeServer ? activeServer.icon : ''} />
          </button>
          {menuOpen ? (
            <QuickServerMenu servers={serverList} onSwitchServer={actions.switchServer} onClose={() => setMenuOpen(false)} />
          ) : null}
        </div>
        <span className="nav-separator-dot server-separator-dot" aria-hidden="true" />
        {homeZoneLabels.map((label, index) => {
          const Icon = ZONE_ICONS[index];
          return (
            <button
              type="button"
              key={label}
              className={`nav-button${view === 'home' && homeZone === index ? ' active' : ''}`}
              title={label}
              aria-label={label}
              onClick={() => actions.openHomeZone(index)}
            >
              <Icon size={18} />
            </button>
          );
        })}
        <span className="nav-separator-dot" aria-hidden="true" />
        <button
          type="button"
          className={`nav-button playlist-nav${view === 'playlists' ? ' active' : ''}`}
          title={uiTexts.nav.playlists}
          onClick={actions.openPlaylists}
        >
          <Heart size={18} />
        </button>
      </nav>

      <form
        className={`search-control no-drag${focused ? ' is-focused' : ''}`}
        onSubmit={(event) => {
          event.preventDefault();
          setMenuOpen(false);
          actions.runSearch();
        }}
      >
        <input
          className="search-field"
          ref={field}
          value={query}
          placeholder={uiTexts.common.search}
          onChange={(event) => actions.setQuery(event.target.value)}
          onFocus={onFocus}
          onBlur={onBlur}
        />
        <button type="submit" className="search-button" title={uiTexts.common.search} aria-label={uiTexts.common.search}>
          <Search size={19} />
        </button>
        <div className="search-history-panel">
          {history.length > 0 ? (
            <>
              <div className="search-history-head">
                <strong>{uiTexts.common.search}</strong>
                <button type="button" onMouseDown={keepFocus} onClick={actions.clearSearchHistory}>
                  {uiTexts.common.clear}
                </button>
              </div>
              {history.map((entry) => (
                <button
                  type="button"
                  key={entry}
                  className="search-history-item"
                  onMouseDown={keepFocus}
                  onClick={() => {
                    actions.setQuery(entry);
                    setFocused(false);
                    actions.pickSearchHistory(entry);
                  }}
                >
                  <span>{entry}</span>
                  <span
                    role="button"
                    tabIndex={-1}
                    className="search-history-delete"
                    onClick={(event) => {
                      event.stopPropagation();
                      actions.deleteSearchHistory(entry);
                    }}
                  >
                    <X size={14} />
                  </span>
                </button>
              ))}
            </>
          ) : (
            <div className="search-history-empty">{uiTexts.common.noSearchHistory}</div>
          )}
        </div>
      </form>

      <button
        type="button"
        className="settings-button refresh-button no-drag"
        title={pageTexts.window.refresh}
        aria-label={pageTexts.window.refresh}
        onClick={() => actions.refreshView()}
      >
        <RefreshCw size={17} />
      </button>
      <button
        type="button"
        className="settings-button no-drag"
        title={uiTexts.common.settings}
        aria-label={uiTexts.common.settings}
        onClick={actions.openSettings}
      >
        <Settings size={20} />
      </button>
    </>
  );
}
