import { useEffect, useState } from 'react';
import { ChevronLeft, ChevronRight } from 'lucide-react';
import { uiTexts } from '../texts.js';
import Drawer from './Drawer.jsx';
import { EPISODE_PAGE_SIZE, episodeIndex, episodePage, episodePageCount } from './playerLogic.js';

const score = (value) => (typeof value === 'number' && value ? value.toFixed(1) : value ? String(value) : '');

// The left drawer: what is playing.
export function InfoDrawer({ open, hoverDisabled, media, title, line, onOpen, onClose }) {
  const meta = media ? [media.year || '', media.rating || '', score(media.score)].filter(Boolean).join('  ') : '';
  return (
    <Drawer side="left" open={open} hoverDisabled={hoverDisabled} onOpen={onOpen} onClose={onClose}>
      <h2>{title}</h2>
      {line && <div className="drawer-subtitle">{line}</div>}
      {meta && <div className="drawer-meta">{meta}</div>}
      {media && media.overview && <p className="drawer-overview">{media.overview}</p>}
    </Drawer>
  );
}

// The right drawer: the episode list in pages of 24, on the page of the
// playing episode until the user turns it.
export function EpisodeDrawer({ open, hoverDisabled, episodes, media, switching, onPick, onOpen, onClose }) {
  const [pageIndex, setPageIndex] = useState(0);
  const currentIndex = episodeIndex(episodes, media);
  useEffect(() => {
    if (currentIndex >= 0) setPageIndex(Math.floor(currentIndex / EPISODE_PAGE_SIZE));
  }, [currentIndex]);
  const pages = episodePageCount(episodes.length);
  const { shown, entries } = episodePage(episodes, pageIndex);
  return (
    <Drawer side="right" open={open} hoverDisabled={hoverDisabled} onOpen={onOpen} onClose={onClose}>
      <div className="episode-drawer-head">
        <h2>{uiTexts.player.episodes}</h2>
        {pages > 1 && (
          <div className="episode-page-controls">
            <button type="button" disabled={shown === 0} onClick={() => setPageIndex(shown - 1)}>
              <ChevronLeft size={15} />
            </button>
            <span>{`${shown + 1}/${pages}`}</span>
            <button type="button" disabled={shown >= pages - 1} onClick={() => setPageIndex(shown + 1)}>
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
    </Drawer>
  );
}
