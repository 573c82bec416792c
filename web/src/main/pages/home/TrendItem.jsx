import { trendCardPosition } from '../../cards/cardUtils.js';

export default function TrendItem({ media, index, dataIndex, onOpenDetail, onHover }) {
  const image = media.backdrop || media.poster;
  const place = (event) => {
    if (!onHover) return;
    const point = trendCardPosition(event.currentTarget.getBoundingClientRect(), window.innerWidth);
    onHover({ media, index, ...point });
  };
  return (
    <button
      type="button"
      className="trend-item"
      data-index={dataIndex}
      onClick={() => onOpenDetail && onOpenDetail(media)}
      onMouseEnter={place}
      onMouseMove={place}
      onMouseLeave={() => onHover && onHover(null)}
    >
      {image ? <img src={image} alt="" loading="lazy" decoding="async" /> : null}
      <span className="trend-shade" />
      <span className="trend-rank">{index + 1}</span>
      <span className="trend-title">{media.title}</span>
    </button>
  );
}
