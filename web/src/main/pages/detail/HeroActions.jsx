import { useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import CircleEllipsis from 'lucide-react/dist/esm/icons/circle-ellipsis.js';
import ExternalLink from 'lucide-react/dist/esm/icons/external-link.js';
import Heart from 'lucide-react/dist/esm/icons/heart.js';
import Play from 'lucide-react/dist/esm/icons/play.js';
import Plus from 'lucide-react/dist/esm/icons/plus.js';
import Server from 'lucide-react/dist/esm/icons/server.js';
import { useOverlay } from '../../../hooks/useOverlay.js';
import { pageTexts, uiTexts } from '../../../texts.js';
import { formatTicksClock, popupPosition } from '../../helpers.js';

const stop = (event) => event.stopPropagation();

// "12:03/45:00 - S1E2 - Title": the clock part comes first, in bold.
export function progressText(target) {
  const clock = `${formatTicksClock(target.progressTicks || 0)}/${formatTicksClock(target.duration || 0)}`;
  if (target.mediaType !== 'episode') return [clock, ''];
  const code = `S${Number(target.seasonNumber) || 1}E${Number(target.episodeNumber) || 1}`;
  return [clock, target.episodeTitle ? `${code} - ${target.episodeTitle}` : code];
}

// The detail hero's play button, progress and library actions.
export default function HeroActions({
  media,
  target,
  series,
  episodes,
  sourceId,
  slimProgressEnabled,
  onPlay,
  onPlayExternal,
  onOpenResourcePicker,
  onFavorite,
  onAddToWatchlist,
  onMarkPlayed,
  onMarkSeasonPlayed,
  onClearProgress,
}) {
  // {kind: "film" | "season", left, top} while a manage menu is open.
  const [menu, setMenu] = useState(null);
  const wrap = useRef(null);
  const menuBox = useRef(null);
  useOverlay(() => setMenu(null), Boolean(menu), [wrap, menuBox]);
  const playable = Boolean(target.playUrl);
  const progress = Number(target.progress) || 0;
  const showSlim = slimProgressEnabled && (progress > 0 || target.played);
  const [boldPart, restPart] = showSlim ? progressText(target) : ['', ''];

  const toggleMenu = (event) => {
    const position = popupPosition(event.currentTarget.getBoundingClientRect(), 152);
    const kind = series ? 'season' : 'film';
    setMenu((open) => (open && open.kind === kind ? null : { kind, ...position }));
  };
  const entry = (handler) => () => {
    setMenu(null);
    handler();
  };

  return (
    <div className="hero-actions detail-actions">
      <button
        type="button"
        className={`play-button${slimProgressEnabled ? '' : ' progress-play'}`}
        disabled={!playable}
        aria-label={uiTexts.common.play}
        onClick={() => onPlay(target, series ? media : null, sourceId)}
      >
        <Play size={30} fill="currentColor" />
        {slimProgressEnabled ? null : <span className="play-progress-ring" style={{ '--progress': progress }} />}
      </button>
      <div className="detail-action-stack">
        {showSlim ? (
          <div className="detail-slim-progress">
            <span>
              <strong>{boldPart}</strong>
              {restPart ? ` - ${restPart}` : ''}
            </span>
            <span className="detail-slim-progress-track">
              <span style={{ width: `${Math.round(100 * (target.played ? 1 : progress))}%` }} />
            </span>
          </div>
        ) : null}
        <div className="detail-action-row">
          <button type="button" className="pill-button" onClick={() => onOpenResourcePicker(target)}>
            <Server size={17} />
            {uiTexts.common.switchSource}
          </button>
          <button
            type="button"
            className="icon-button"
            title={uiTexts.common.externalPlayer}
            aria-label={uiTexts.common.externalPlayer}
            disabled={!playable}
            onClick={() => onPlayExternal(target)}
          >
            <ExternalLink size={19} />
          </button>
          <button
            type="button"
            className={`icon-button state-button favorite${media.isFavorite ? ' active' : ''}`}
            title={uiTexts.common.favorite}
            aria-label={uiTexts.common.favorite}
            onClick={() => onFavorite(media)}
          >
            <Heart size={19} fill={media.isFavorite ? 'currentColor' : 'none'} />
          </button>
          <button
            type="button"
            className={`icon-button state-button watchlist${media.inWatchlist ? ' active' : ''}`}
            title={uiTexts.common.addWatch}
            aria-label={uiTexts.common.addWatch}
            onClick={() => onAddToWatchlist(media)}
          >
            <Plus size={19} />
          </button>
          <span className="movie-progress-menu-wrap" ref={wrap}>
            <button
              type="button"
              className="icon-button"
              title={uiTexts.common.manage}
              aria-label={uiTexts.common.manage}
              onClick={toggleMenu}
            >
              <CircleEllipsis size={19} />
            </button>
          </span>
        </div>
      </div>
      {menu
        ? createPortal(
            <div
              ref={menuBox}
              className="card-menu detail-progress-menu floating-card-menu menu-surface"
              style={{ left: menu.left, top: menu.top }}
              onClick={stop}
            >
              {menu.kind === 'season' ? (
                <button type="button" onClick={entry(() => onMarkSeasonPlayed(episodes))}>
                  {pageTexts.detailMenu.markSeasonPlayed}
                </button>
              ) : (
                <>
                  <button type="button" onClick={entry(() => onMarkPlayed(media, true))}>
                    {pageTexts.detailMenu.markPlayed}
                  </button>
                  <button type="button" onClick={entry(() => onClearProgress(media))}>
                    {pageTexts.detailMenu.clearProgress}
                  </button>
                </>
              )}
            </div>,
            document.body,
          )
        : null}
    </div>
  );
}
