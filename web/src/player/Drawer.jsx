import { X } from 'lucide-react';
import { uiTexts } from '../texts.js';

// A side panel of the player: it opens on hover (or, with hover turned off
// in the settings, by its handle and closes by its own button).
export default function Drawer({ side, open, hoverDisabled, onOpen, onClose, children }) {
  return (
    <aside
      className={`player-drawer player-drawer-${side}${open ? ' is-open' : ''}`}
      onMouseEnter={hoverDisabled ? undefined : onOpen}
      onMouseLeave={hoverDisabled ? undefined : onClose}
    >
      <div className="player-panel drawer-content">
        {hoverDisabled && (
          <button type="button" className="drawer-close-button" onClick={onClose} aria-label={uiTexts.common.close}>
            <X size={16} />
          </button>
        )}
        {children}
      </div>
    </aside>
  );
}

// The handle at the window's edge that opens a closed drawer.
export function DrawerHandle({ side, label, hoverDisabled, onOpen, children }) {
  return (
    <button
      type="button"
      className={`drawer-handle drawer-handle-${side}`}
      aria-label={label}
      onMouseEnter={hoverDisabled ? undefined : onOpen}
      onClick={onOpen}
    >
      {children}
    </button>
  );
}
