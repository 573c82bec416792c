// The danmaku popover. Props: open (boolean), danmaku (what useDanmaku
// returns), title (the player title) and episodeLine (may be empty). Every
// control replaces one option for this window at once; nothing is saved.
import { RotateCw } from 'lucide-react';
import { uiTexts } from '../../texts.js';

const texts = uiTexts.player;

const RANGES = [
  { key: 'opacity', label: texts.opacity, min: 0.1, max: 1, step: 0.05 },
  { key: 'fontSize', label: texts.size, min: 16, max: 48, step: 1 },
  { key: 'speed', label: texts.speed, min: 0.5, max: 2, step: 0.1 },
  { key: 'area', label: texts.area, min: 0.125, max: 1, step: 0.125 },
  { key: 'offset', label: texts.offset, min: -10, max: 10, step: 0.5 },
];

const BLOCKS = [
  { key: 'blockTop', label: texts.blockTop },
  { key: 'blockBottom', label: texts.blockBottom },
  { key: 'blockScroll', label: texts.blockScroll },
];

function shownValue(value) {
  return String(Math.round(Number(value) * 1000) / 1000);
}

export default function DanmakuPanel({ open, danmaku, title, episodeLine }) {
  const { options, setOption, statusText, loading, count, reload } = danmaku;
  const heading = [title, episodeLine].filter(Boolean).join('  ');
  return (
    <div className={`player-panel danmaku-popover${open ? ' is-open' : ''}`}>
      <h3>{texts.danmaku}</h3>
      {statusText ? <p className="danmaku-status">{statusText}</p> : null}
      <label className="danmaku-toggle">
        <input
          type="checkbox"
          checked={Boolean(options.enabled)}
          onChange={(event) => setOption('enabled', event.target.checked)}
        />
        <span>{texts.enableDanmaku}</span>
      </label>
      {RANGES.map(({ key, label, min, max, step }) => (
        <label className="danmaku-range" key={key}>
          <span>{label}</span>
          <input
            type="range"
            min={min}
            max={max}
            step={step}
            value={options[key]}
            aria-label={label}
            onChange={(event) => setOption(key, Number(event.target.value))}
          />
          <em>{shownValue(options[key])}</em>
        </label>
      ))}
      {BLOCKS.map(({ key, label }) => (
        <label className="danmaku-check" key={key}>
          <input
            type="checkbox"
            checked={Boolean(options[key])}
            onChange={(event) => setOption(key, event.target.checked)}
          />
          <span>{label}</span>
        </label>
      ))}
      <div className="danmaku-panel-footer">
        <span className="danmaku-panel-title">{heading}</span>
        <span className="danmaku-panel-count">{loading ? texts.loadingDanmaku : `${texts.danmakuCount} ${count}`}</span>
        <button type="button" className="danmaku-reload" onClick={reload}>
          <RotateCw size={15} />
        </button>
      </div>
    </div>
  );
}
