import Star from 'lucide-react/dist/esm/icons/star.js';
import { scoreText } from './cardUtils.js';

export default function MetaRow({ media }) {
  const genres = Array.isArray(media.genres) ? media.genres.slice(0, 3) : [];
  return (
    <div className="meta-row">
      <span className="meta-year">{media.year || ''}</span>
      {media.rating ? <span className="meta-rating">{media.rating}</span> : null}
      {genres.map((genre) => (
        <span key={genre} className="meta-genre">
          {genre}
        </span>
      ))}
      {media.score > 0 ? (
        <span className="meta-score">
          <Star size={14} fill="currentColor" />
          {scoreText(media.score)}
        </span>
      ) : null}
    </div>
  );
}
