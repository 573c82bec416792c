import { pickBackdrop } from '../../helpers.js';
import { cx, scoreText } from '../../cards/cardUtils.js';
import TitleLogo from '../../cards/TitleLogo.jsx';

export function trendHoverMeta(media) {
  return `${media.score > 0 ? scoreText(media.score) : ''} / ${media.year || ''}`;
}

// The hover card of a trend tile; fixed, centred on its point by the style
// sheet, and transparent to the pointer.
export default function TrendFloatingCard({ media, index, left, top }) {
  const image = media.backdrop || media.poster;
  const art = pickBackdrop(media);
  return (
    <div className={cx('trend-floating-card detached', art && 'has-art')} style={{ left, top }}>
      <div className="trend-card-media">
        {image ? <img src={image} alt="" decoding="async" /> : null}
        {art ? <img className="trend-art-img" src={art} alt="" decoding="async" /> : null}
        <div className="trend-card-overlay">
          <span className="trend-rank">{index + 1}</span>
          <TitleLogo media={media} size="small" />
        </div>
      </div>
      <div className="trend-card-copy">
        <strong>{media.title}</strong>
        <div className="trend-hover-meta">{trendHoverMeta(media)}</div>
        <p className="trend-hover-desc">{media.overview}</p>
      </div>
    </div>
  );
}
