import { useEffect, useRef } from 'react';
import { createPortal } from 'react-dom';
import X from 'lucide-react/dist/esm/icons/x.js';
import { useOverlay } from '../../../hooks/useOverlay.js';
import { uiTexts } from '../../../texts.js';
import { groupMembers } from './episodes.js';

const stop = (event) => event.stopPropagation();

// The episode-number picker: one pill per number group and the numbers of
// the chosen group.
export default function EpisodePicker({ episodes, groups, groupIndex, selectedIndex, onGroup, onClose, onPick }) {
  const grid = useRef(null);
  const group = groups[groupIndex] || groups[0];
  const members = groupMembers(episodes, group);
  useOverlay(onClose);

  useEffect(() => {
    const frame = requestAnimationFrame(() => {
      const box = grid.current;
      const button = box && box.querySelector('.episode-number-button.active');
      if (!button) return;
      box.scrollTop = button.offsetTop - box.offsetTop - (box.clientHeight - button.offsetHeight) / 2;
    });
    return () => cancelAnimationFrame(frame);
  }, [groupIndex, selectedIndex]);

  return createPortal(
    <div className="modal-backdrop episode-picker-backdrop" onClick={onClose}>
      <div className="episode-group-popover" onClick={stop}>
        <div className="episode-picker-header">
          <div>
            <h2>{uiTexts.detail.episodes}</h2>
            <span>{`${uiTexts.common.totalEpisodes} ${episodes.length}`}</span>
          </div>
          <button type="button" className="small-round" aria-label={uiTexts.common.close} onClick={onClose}>
            <X size={16} />
          </button>
        </div>
        <div className="episode-group-pills">
          {groups.map((entry, index) => (
            <button
              type="button"
              key={entry.id}
              className={`pill-button muted${index === groupIndex ? ' active' : ''}`}
              onClick={() => onGroup(index)}
            >
              {entry.title}
            </button>
          ))}
        </div>
        <div className="episode-group-grid" ref={grid}>
          {members.map(({ episode, index, label }) => (
            <button
              type="button"
              key={episode.id}
              className={`episode-number-button${index === selectedIndex ? ' active' : ''}`}
              onClick={() => onPick(index, episode.id)}
            >
              {label}
            </button>
          ))}
        </div>
      </div>
    </div>,
    document.body,
  );
}
