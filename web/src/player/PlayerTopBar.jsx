import { useEffect, useRef, useState } from 'react';
import { Gauge, Minimize2, Pin, Square, X } from 'lucide-react';
import { isCurrentWindowAlwaysOnTop, startCurrentWindowDragging } from '../api/bridge.js';
import ControlButton from './ControlButton.jsx';
import { pageTexts } from '../texts.js';

const ignore = () => {};
const NOT_DRAGGING = 'button, input, .player-window-cluster';

// The top bar: the title (its logo when one loads), the download rate and
// the window's buttons; the rest of it drags the window.
export default function PlayerTopBar({ title, logo, line, speed, windowAction, onClose }) {
  // A logo that cannot be loaded gives way to the title text.
  const [failedLogo, setFailedLogo] = useState('');
  const [pinned, setPinned] = useState(false);
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    isCurrentWindowAlwaysOnTop()
      .then((value) => mounted.current && setPinned(Boolean(value)))
      .catch(ignore);
    return () => {
      mounted.current = false;
    };
  }, []);

  const togglePin = async () => {
    await windowAction('pin');
    if (mounted.current) setPinned((value) => !value);
  };
  const onPointerDown = (event) => {
    if (event.button !== 0 || (event.target && event.target.closest && event.target.closest(NOT_DRAGGING))) return;
    startCurrentWindowDragging().catch(ignore);
  };

  return (
    <header className="player-topbar" data-velt-drag-region="" onPointerDown={onPointerDown}>
      <div className="player-title-group" data-velt-drag-region="">
        {logo && failedLogo !== logo ? (
          <img className="player-title-logo" src={logo} alt="" onError={() => setFailedLogo(logo)} />
        ) : (
          <h1>{title}</h1>
        )}
        {line && <div className="player-episode-line">{line}</div>}
      </div>
      <div className="player-window-cluster">
        <span className="player-speed">
          <Gauge size={14} />
          {speed}
        </span>
        <ControlButton title={pageTexts.window.pin} active={pinned} onClick={togglePin}>
          <Pin size={16} />
        </ControlButton>
        <ControlButton title={pageTexts.window.minimize} onClick={() => windowAction('minimize')}>
          <Minimize2 size={18} />
        </ControlButton>
        <ControlButton title={pageTexts.window.maximize} onClick={() => windowAction('maximize')}>
          <Square size={16} />
        </ControlButton>
        <ControlButton title={pageTexts.window.close} className="player-close" onClick={onClose}>
          <X size={18} />
        </ControlButton>
      </div>
    </header>
  );
}
