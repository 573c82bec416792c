import PosterCard from './PosterCard.jsx';

// `rail` names it for its arrows (RailArrows).
export default function PosterRail({ items, onOpenDetail, rail }) {
  return (
    <div className="poster-rail padded-rail" data-rail={rail}>
      {(items || []).map((media) => (
        <PosterCard key={media.id} media={media} onOpenDetail={onOpenDetail} />
      ))}
    </div>
  );
}
