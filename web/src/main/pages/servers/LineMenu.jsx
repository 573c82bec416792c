import { useRef } from 'react';
import { createPortal } from 'react-dom';
import { useOverlay } from '../../../hooks/useOverlay.js';
import { uiTexts } from '../../../texts.js';

// The line menu, attached to the document body at its computed place; a
// pointer press anywhere outside it and Escape close it.
export default function LineMenu({ menu, profile, onChoose, onClose }) {
  const ref = useRef(null);
  useOverlay(onClose, true, [ref]);
  const lines = Array.isArray(profile.lines) ? profile.lines : [];
  const activeId = (lines.find((line) => line.id === profile.activeLineId) || lines[0] || {}).id;
  return createPortal(
    <div
      ref={ref}
      className="card-menu line-switch-menu floating-card-menu menu-surface"
      style={{ left: menu.left, top: menu.top }}
    >
      {lines.map((line) => (
        <button
          type="button"
          key={line.id}
          className={line.id === activeId ? 'is-active' : ''}
          onClick={() => onChoose(line.id)}
        >
          {line.name || uiTexts.actions.primaryLine}
        </button>
      ))}
    </div>,
    document.body,
  );
}
