import { pickBackdrop } from '../helpers.js';
import { cx, scoreText } from './cardUtils.js';
import { uiTexts } from '../../texts.js';

// "2019 - 3季/30集" for a series with counts, the year alone otherwise.
export function posterMetaLine(media) {
  const year = media.year ? String(media.year) : '';
  if (media.mediaType !== 'tv' || !(media.seasonCount || media.episodeCount)) return year;
  const episodes = media.episodeCount || media.itemCount || 0;
  return `${year} - ${media.seasonCount || 0}${uiTexts.detail.seasons}/${episodes}${uiTexts.detail.episodeCount}`;
}

export default function PosterCard({ media, onOpenDetail, compact = false }) {
  const art = pickBackdrop(media);
  const base = media.poster || media.backdrop;
  return (
    <button
      type="button"
      className={cx('poster-card', compact && 'compact', art && 'has-art')}
      onClick={() => onOpenDetail && onOpenDetail(media)}
    >
      <span className="poster-shell">
        {base ? <img className="poster-base-img" src={base} alt="" loading="lazy" decoding="async" /> : null}
        {art ? <img className="poster-art-img" src={art} alt="" loading="lazy" decoding="async" /> : null}
        {media.score > 0 ? <span className="poster-score">{scoreText(media.score)}</span> : null}
        <span className="poster-hover-copy">
          <strong>{media.title}</strong>
          <span>{media.overview}</span>
        </span>
      </span>
      <span className="poster-title">{media.title}</span>
      <span className="poster-meta-line">{posterMetaLine(media)}</span>
    </button>
  );
}
