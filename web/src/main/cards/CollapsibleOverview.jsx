import { useEffect, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import Info from 'lucide-react/dist/esm/icons/info.js';
import { cx, overviewPopoverPosition } from './cardUtils.js';

function OverviewText({ title, text }) {
  return (
    <>
      <strong>-{title}-</strong> {text}
    </>
  );
}

// The overview inline, or behind a round information button whose popover
// floats on the document body (so no clipped zone cuts it off).
export default function CollapsibleOverview({ title, text, collapsed }) {
  const [open, setOpen] = useState(false);
  const [place, setPlace] = useState({ left: 0, top: 0 });
  const button = useRef(null);
  const closer = useRef(0);

  useEffect(() => () => clearTimeout(closer.current), []);

  if (!text) return null;
  if (!collapsed) {
    return (
      <p className="overview-inline">
        <OverviewText title={title} text={text} />
      </p>
    );
  }

  const placeAt = () => {
    clearTimeout(closer.current);
    if (button.current) {
      setPlace(overviewPopoverPosition(button.current.getBoundingClientRect(), window.innerWidth, window.innerHeight));
    }
  };
  const closeLater = (ms) => {
    clearTimeout(closer.current);
    closer.current = setTimeout(() => setOpen(false), ms);
  };

  return (
    <div
      className={cx('overview-action', open && 'is-open')}
      onPointerEnter={() => {
        placeAt();
        setOpen(true);
      }}
      onPointerLeave={() => closeLater(120)}
    >
      <button
        ref={button}
        type="button"
        className="overview-info-button"
        onClick={() => {
          placeAt();
          setOpen((value) => !value);
        }}
        onBlur={() => closeLater(140)}
      >
        <Info size={18} />
      </button>
      {open
        ? createPortal(
            <div className="overview-popover overview-popover-floating is-open menu-surface" style={place}>
              <OverviewText title={title} text={text} />
            </div>,
            document.body,
          )
        : null}
    </div>
  );
}
