import PosterCard from './PosterCard.jsx';

export default function PosterRail({ items, onOpenDetail }) {
  return (
    <div className="poster-rail padded-rail">
      {(items || []).map((media) => (
        <PosterCard key={media.id} media={media} onOpenDetail={onOpenDetail} />
      ))}
    </div>
  );
}
