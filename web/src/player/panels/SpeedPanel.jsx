import { uiTexts } from '../../texts.js';
import { rateText } from '../format.js';

const SCALE = [4, 2, 1, 0.5];

// The speed popover: a vertical slider 0.5..4 that applies on release, the
// scale beside it and a reset to 1.
export default function SpeedPanel({ open, rate, value, onMove, onDragStart, onApply, onReset }) {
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
          onChange={(event) => onMove(Number(event.target.value))}
          onPointerDown={onDragStart}
          onPointerUp={(event) => onApply(Number(event.currentTarget.value))}
          onPointerCancel={(event) => onApply(Number(event.currentTarget.value))}
        />
        <div className="speed-scale">
          {SCALE.map((mark) => (
            <span key={mark} style={{ top: `${((4 - mark) / 3.5) * 100}%` }}>{`${mark}x`}</span>
          ))}
        </div>
      </div>
      <button type="button" className="speed-reset" onClick={onReset}>
        {uiTexts.player.reset}
      </button>
    </div>
  );
}
