import { useRef } from 'react';
import { bufferSegments, playedPercent, pointerPercent } from './playerLogic.js';
import { formatClock } from './format.js';
import { pageTexts } from '../texts.js';

// The seek bar: buffered segments, the played part, the marker nodes and
// the thumb. A drag shows its own position and seeks on release.
export default function SeekBar({ status, dragPercent, onDrag, onSeek, intro, outro }) {
  const barRef = useRef(null);
  const dragging = dragPercent !== null;
  const percentOf = (event) => pointerPercent(event.clientX, barRef.current && barRef.current.getBoundingClientRect());
  const shown = dragging ? dragPercent : playedPercent(status);
  const duration = status.duration;
  const nodes = [];
  if (duration > 0) {
    if (typeof intro === 'number' && intro < duration) nodes.push({ label: pageTexts.player.intro, time: intro });
    if (outro !== null && outro > 0 && outro < duration) nodes.push({ label: pageTexts.player.outro, time: outro });
  }
  return (
    <div
      ref={barRef}
      className={`player-progress${dragging ? ' is-dragging' : ''}`}
      onPointerDown={(event) => {
        if (event.currentTarget.setPointerCapture && event.pointerId !== undefined) {
          try {
            event.currentTarget.setPointerCapture(event.pointerId);
          } catch {
            /* capture is a nicety */
          }
        }
        onDrag(percentOf(event));
      }}
      onPointerMove={(event) => {
        if (dragging) onDrag(percentOf(event));
      }}
      onPointerUp={(event) => {
        if (!dragging) return;
        if (event.currentTarget.releasePointerCapture && event.pointerId !== undefined) {
          try {
            event.currentTarget.releasePointerCapture(event.pointerId);
          } catch {
            /* already released */
          }
        }
        onSeek(percentOf(event));
      }}
      onPointerCancel={() => onDrag(null)}
    >
      {bufferSegments(status).map((segment, index) => (
        <span key={index} className="buffer-segment" style={{ left: `${segment.start}%`, width: `${segment.width}%` }} />
      ))}
      <span className="player-progress-played" style={{ width: `${shown}%` }} />
      {nodes.map((node) => (
        <span
          key={node.label}
          className="skip-marker-node"
          title={`${node.label} ${formatClock(node.time)}`}
          style={{ left: `${Math.min(100, Math.max(0, (node.time / duration) * 100))}%` }}
        />
      ))}
      <span className="player-progress-thumb" style={{ left: `${shown}%` }} />
    </div>
  );
}
