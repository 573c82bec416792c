import { useState } from 'react';
import { createPortal } from 'react-dom';
import Check from 'lucide-react/dist/esm/icons/check.js';
import CircleEllipsis from 'lucide-react/dist/esm/icons/circle-ellipsis.js';
import { popupPosition } from '../../helpers.js';
import { episodeCode } from './episodes.js';
import { formatDuration } from './resources.js';
import { pageTexts } from '../../../texts.js';

const detailMenuTexts = pageTexts.detailMenu;

const stop = (event) => event.stopPropagation();

export default function EpisodeCard({
  media,
  index,
  active = false,
  dataId,
  onSelect,
  onDoublePlay,
  onMarkPlayed,
  onMarkPlayedToHere,
  onClearProgress,
  canMarkPlayedToHere = false,
}) {
  const [menu, setMenu] = useState(null);
  const code = episodeCode(media, index);
  const title = media.episodeTitle || media.title;
  const image = media.backdrop || media.poster;

  // The menu toggles without selecting the card underneath.
  const toggleMenu = (event) => {
    event.stopPropagation();
    event.preventDefault();
    const position = popupPosition(event.currentTarget.getBoundingClientRect(), 156);
    setMenu((open) => (open ? null : position));
  };
  const entry = (handler) => () => {
    setMenu(null);
    if (handler) handler();
  };

  return (
    <button
      type="button"
      className={`episode-card${active ? ' active' : ''}`}
      data-episode-id={dataId || media.id}
      onClick={() => onSelect(media.id)}
      onDoubleClick={() => onDoublePlay && onDoublePlay(media)}
    >
      <span className="episode-thumb">
        {image ? <img src={image} alt="" loading="lazy" decoding="async" /> : null}
        {media.duration ? <span className="episode-duration">{formatDuration(media.duration)}</span> : null}
        {media.played ? (
          <span className="episode-played-check">
            <Check size={14} />
          </span>
        ) : null}
        <span
          className="episode-more"
          role="button"
          tabIndex={0}
          onClick={toggleMenu}
          onDoubleClick={stop}
          onKeyDown={(event) => {
            if (event.key === 'Enter' || event.key === ' ') toggleMenu(event);
          }}
        >
          <CircleEllipsis size={16} />
        </span>
        {media.progress ? (
          <span className="progress-track episode-progress-track">
            <span style={{ width: `${Math.round(100 * media.progress)}%` }} />
          </span>
        ) : null}
      </span>
      <span className="episode-inline-title">{title ? `${code} - ${title}` : code}</span>
      {menu
        ? createPortal(
            <div
              className="card-menu episode-card-menu floating-card-menu menu-surface"
              style={{ left: menu.left, top: menu.top }}
              onClick={stop}
              onDoubleClick={stop}
            >
              <button type="button" onClick={entry(() => onMarkPlayed && onMarkPlayed(media, true))}>
                {detailMenuTexts.markPlayed}
              </button>
              {canMarkPlayedToHere ? (
                <button type="button" onClick={entry(() => onMarkPlayedToHere && onMarkPlayedToHere(media))}>
                  {detailMenuTexts.markPlayedToHere}
                </button>
              ) : null}
              <button type="button" onClick={entry(() => onClearProgress && onClearProgress(media))}>
                {detailMenuTexts.clearProgress}
              </button>
            </div>,
            document.body,
          )
        : null}
    </button>
  );
}
