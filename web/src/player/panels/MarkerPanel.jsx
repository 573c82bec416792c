import { useEffect, useState } from 'react';
import { formatClock, parseTimeInput } from '../format.js';
import { pageTexts } from '../../texts.js';

const t = pageTexts.player;

// The marker popover: intro and outro inputs (stored on blur), "mark the
// current position", clear, the saved summary and clear-all. The inputs
// follow the stored times; what the user types stays until it is stored.
// onSet(kind, seconds or null) stores a marker, onMarkCurrent(kind) stores
// the position and returns it, onClearAll() says whether it cleared.
export default function MarkerPanel({ open, intro, outro, outroFromEnd, onSet, onMarkCurrent, onClearAll }) {
  const [introText, setIntroText] = useState('');
  const [outroText, setOutroText] = useState('');
  useEffect(() => {
    setIntroText(intro !== null ? formatClock(intro) : '');
  }, [intro]);
  useEffect(() => {
    setOutroText(outro !== null ? formatClock(outro) : '');
  }, [outro]);
  const onText = (kind, text) => (kind === 'intro' ? setIntroText : setOutroText)(text);
  const onCommit = (kind, text) => {
    const seconds = parseTimeInput(text);
    if (seconds === null) return;
    onText(kind, formatClock(seconds));
    onSet(kind, seconds);
  };
  const onMark = (kind) => onText(kind, formatClock(onMarkCurrent(kind)));
  const onClear = (kind) => {
    onText(kind, '');
    onSet(kind, null);
  };
  const clearAll = () => {
    if (!onClearAll()) return;
    setIntroText('');
    setOutroText('');
  };
  const saved = { intro, outro, outroFromEnd };
  const row = (kind, label, text) => (
    <div key={kind}>
      <div className="marker-time-row">
        <span>{label}</span>
        <input
          type="text"
          value={text}
          placeholder={t.timePlaceholder}
          aria-label={label}
          onChange={(event) => onText(kind, event.target.value)}
          onBlur={(event) => onCommit(kind, event.target.value)}
        />
      </div>
      <div className="marker-action-row">
        <button type="button" onClick={() => onMark(kind)}>
          {t.markCurrent}
        </button>
        <button type="button" onClick={() => onClear(kind)}>
          {t.clear}
        </button>
      </div>
    </div>
  );
  const introSaved = saved.intro !== null ? `${t.intro} ${formatClock(saved.intro)}` : `${t.intro} --`;
  let outroSaved = `${t.outro} --`;
  if (saved.outro !== null) {
    outroSaved = `${t.outro} ${formatClock(saved.outro)}`;
    if (typeof saved.outroFromEnd === 'number') outroSaved += `${t.remaining}${formatClock(saved.outroFromEnd)}`;
  }
  return (
    <div className={`player-panel marker-popover${open ? ' is-open' : ''}`}>
      <h3>{t.markers}</h3>
      {row('intro', t.markIntro, introText)}
      {row('outro', t.markOutro, outroText)}
      <div className="marker-saved-row">{`${t.saved}${introSaved} / ${outroSaved}`}</div>
      <button type="button" className="marker-clear-all" onClick={clearAll}>
        {t.clearAll}
      </button>
    </div>
  );
}
