import { useState } from 'react';
import { createPortal } from 'react-dom';
import CircleEllipsis from 'lucide-react/dist/esm/icons/circle-ellipsis.js';
import Trash2 from 'lucide-react/dist/esm/icons/trash-2.js';
import { uiTexts } from '../../texts.js';
import { cardMenuPosition } from './cardUtils.js';

// The line under a continue card: "下一集 - S2E5 - Title" for an episode,
// the genres for anything else.
export function continueLine(media) {
  if (media.mediaType !== 'episode') return (media.genres || []).join(' / ');
  const label = media.resumeLabel ? `${media.resumeLabel} - ` : '';
  const code = `S${media.seasonNumber || 1}E${media.episodeNumber || 1}`;
  return `${label}${code}${media.episodeTitle ? ` - ${media.episodeTitle}` : ''}`;
}

export default function ContinueCard({ media, onOpenDetail, onPlay, onFavorite, onAddToWatchlist, onClearResume }) {
  const [menu, setMenu] = useState(null);
  const image = media.backdrop || media.poster;

  const toggleMenu = (event) => {
    event.preventDefault();
    event.stopPropagation();
    if (menu) {
      setMenu(null);
      return;
    }
    setMenu(cardMenuPosition(event.currentTarget.getBoundingClientRect(), window.innerWidth));
  };
  const choose = (handler) => () => {
    setMenu(null);
    if (handler) handler(media);
  };

  return (
    <div className="continue-card">
      <button type="button" className="thumb-button" onClick={() => onPlay && onPlay(media)}>
        {image ? <img src={image} alt="" loading="lazy" decoding="async" /> : null}
        {media.resumeLabel ? (
          <span className="resume-label">{media.resumeLabel}</span>
        ) : (
          <span className="progress-track">
            <span style={{ width: `${Math.round((Number(media.progress) || 0) * 100)}%` }} />
          </span>
        )}
        <span
          className="inline-more"
          role="button"
          tabIndex={0}
          onClick={toggleMenu}
          onKeyDown={(event) => {
            if (event.key === 'Enter' || event.key === ' ') toggleMenu(event);
          }}
        >
          <CircleEllipsis size={18} />
        </span>
      </button>
      {menu
        ? createPortal(
            <div className="card-menu menu-surface" style={menu} onClick={(event) => event.stopPropagation()}>
              <button type="button" onClick={choose(onOpenDetail)}>
                {uiTexts.common.detail}
              </button>
              <button type="button" onClick={choose(onFavorite)}>
                {uiTexts.common.favorite}
              </button>
              <button type="button" onClick={choose(onAddToWatchlist)}>
                {uiTexts.common.addWatch}
              </button>
              <button type="button" onClick={choose(onClearResume)}>
                <Trash2 size={14} />
                {uiTexts.actions.removeResume}
              </button>
            </div>,
            document.body,
          )
        : null}
      <button type="button" className="card-text" onClick={() => onOpenDetail && onOpenDetail(media)}>
        <strong>{media.seriesTitle || media.title}</strong>
        <span>{continueLine(media)}</span>
      </button>
    </div>
  );
}
