// Placeholder blocks while a rail loads; the style sheet runs the shimmer.
export default function SkeletonCards({ count }) {
  return Array.from({ length: count }, (_, index) => <div key={index} className="skeleton-card" />);
}
