import { useEffect, useState } from 'react';
import { uiTexts } from '../../texts.js';
import { rateText } from '../format.js';

const SCALE = [4, 2, 1, 0.5];

// The speed popover: a vertical slider 0.5..4 that applies on release, the
// scale beside it and a reset to 1. onRate(value) sets a rate and returns
// the one it set.
export default function SpeedPanel({ open, rate, onRate }) {
  const [value, setValue] = useState(1);
  const [dragging, setDragging] = useState(false);
  // The slider follows mpv unless the user holds it.
  useEffect(() => {
    if (!dragging) setValue(Number(rate) || 1);
  }, [rate, dragging]);
  const apply = (next) => {
    setDragging(false);
    setValue(onRate(next));
  };
  return (
    <div className={`player-panel speed-popover${open ? ' is-open' : ''}`}>
      <h3>{rateText(rate)}</h3>
      <div className="speed-slider-wrap">
        <input
          type="range"
          min="0.5"
          max="4"
          step="0.25"
          value={value}
          aria-label={uiTexts.player.speed}
          onChange={(event) => setValue(Number(event.target.value))}
          onPointerDown={() => setDragging(true)}
          onPointerUp={(event) => apply(Number(event.currentTarget.value))}
          onPointerCancel={(event) => apply(Number(event.currentTarget.value))}
        />
        <div className="speed-scale">
          {SCALE.map((mark) => (
            <span key={mark} style={{ top: `${((4 - mark) / 3.5) * 100}%` }}>{`${mark}x`}</span>
          ))}
        </div>
      </div>
      <button type="button" className="speed-reset" onClick={() => setValue(onRate(1))}>
        {uiTexts.player.reset}
      </button>
    </div>
  );
}
