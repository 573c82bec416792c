import { ChevronLeft, ChevronRight, X } from 'lucide-react';
import { uiTexts } from '../texts.js';
import { episodePage, episodePageCount } from './playerLogic.js';

const score = (value) => (typeof value === 'number' && value ? value.toFixed(1) : value ? String(value) : '');

// The left drawer: what is playing.
export function InfoDrawer({ open, hoverDisabled, media, title, line, onOpen, onClose }) {
  const meta = media ? [media.year || '', media.rating || '', score(media.score)].filter(Boolean).join('  ') : '';
  return (
    <aside
      className={`player-drawer player-drawer-left${open ? ' is-open' : ''}`}
      onMouseEnter={hoverDisabled ? undefined : onOpen}
      onMouseLeave={hoverDisabled ? undefined : onClose}
    >
      <div className="player-panel drawer-content">
        {hoverDisabled && (
          <button type="button" className="drawer-close-button" onClick={onClose} aria-label={uiTexts.common.close}>
            <X size={16} />
          </button>
        )}
        <h2>{title}</h2>
        {line && <div className="drawer-subtitle">{line}</div>}
        {meta && <div className="drawer-meta">{meta}</div>}
        {media && media.overview && <p className="drawer-overview">{media.overview}</p>}
      </div>
    </aside>
  );
}

// The right drawer: the episode list in pages of 24.
export function EpisodeDrawer({
  open,
  hoverDisabled,
  episodes,
  media,
  pageIndex,
  switching,
  onPage,
  onPick,
  onOpen,
  onClose,
}) {
  const pages = episodePageCount(episodes.length);
  const { shown, entries } = episodePage(episodes, pageIndex);
  return (
    <aside
      className={`player-drawer player-drawer-right${open ? ' is-open' : ''}`}
      onMouseEnter={hoverDisabled ? undefined : onOpen}
      onMouseLeave={hoverDisabled ? undefined : onClose}
    >
      <div className="player-panel drawer-content">
        {hoverDisabled && (
          <button type="button" className="drawer-close-button" onClick={onClose} aria-label={uiTexts.common.close}>
            <X size={16} />
          </button>
        )}
        <div className="episode-drawer-head">
          <h2>{uiTexts.player.episodes}</h2>
          {pages > 1 && (
            <div className="episode-page-controls">
              <button type="button" disabled={shown === 0} onClick={() => onPage(shown - 1)}>
                <ChevronLeft size={15} />
              </button>
              <span>{`${shown + 1}/${pages}`}</span>
              <button type="button" disabled={shown >= pages - 1} onClick={() => onPage(shown + 1)}>
                <ChevronRight size={15} />
              </button>
            </div>
          )}
        </div>
        <div className="episode-list">
          {entries.map(({ episode, number }) => (
            <button
              type="button"
              key={episode.id}
              className={media && episode.id === media.id ? 'is-active' : ''}
              disabled={switching}
              onClick={() => onPick(episode)}
            >
              <span>{number}</span>
              <b>{episode.episodeTitle || episode.title}</b>
            </button>
          ))}
        </div>
      </div>
    </aside>
  );
}
