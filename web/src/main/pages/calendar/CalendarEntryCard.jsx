import { fillCount, uiTexts } from '../../../texts.js';
import { cx } from '../../cards/cardUtils.js';

// One show of one day: a single episode, or a bundle of that day's episodes.
export default function CalendarEntryCard({ entry, index, hiddenCollapsed = false, onOpenItem }) {
  const count = entry.items.length;
  const bundle = count > 1;
  const posters = entry.items.map((item) => item.poster).filter(Boolean);
  const front = posters[0] || entry.poster;
  return (
    <button
      type="button"
      className={cx('calendar-episode-card', bundle && 'is-bundle', hiddenCollapsed && 'hidden-collapsed')}
      style={{ '--stack-index': index }}
      onClick={() => onOpenItem && onOpenItem(entry.items[0])}
    >
      <span className="calendar-episode-dot" />
      <span className="calendar-episode-copy">
        <strong>{entry.title}</strong>
        <span className="calendar-episode-code">
          S{entry.seasonNumber || 0}E{entry.episodeNumber || 0}
          {bundle ? '+' : ''}
        </span>
        <span className="calendar-episode-caption">
          {bundle ? fillCount(uiTexts.home.dailyEpisodeCount, count) : entry.episodeTitle || entry.title}
        </span>
      </span>
      <span className="calendar-episode-poster">
        {posters.length >= 2 ? <img className="calendar-poster-back" src={posters[1]} alt="" loading="lazy" /> : null}
        {front ? <img className="calendar-poster-front" src={front} alt="" loading="lazy" /> : null}
      </span>
    </button>
  );
}
