import ArrowLeft from 'lucide-react/dist/esm/icons/arrow-left.js';
import { uiTexts } from '../../texts.js';
import PosterRail from '../cards/PosterRail.jsx';

// The active server's default playlists: favourites, the watch list and
// the user's own playlists, one rail each.
export default function PlaylistsView({
  playlists,
  aggregatedFavorites,
  aggregateFavoritesEnabled,
  onBack,
  onOpenDetail,
  onOpenGroupedFavorites,
  onOpenWatchlist,
}) {
  const groups = Array.isArray(playlists) ? playlists : [];
  const headerAction = (group) => {
    if (group.id === 'watch') return () => onOpenWatchlist();
    if (group.id === 'favorites' && aggregateFavoritesEnabled) {
      return () =>
        onOpenGroupedFavorites(
          group.title,
          (aggregatedFavorites || []).map((entry) => ({ ...entry, title: `${group.title} - ${entry.serverName}` })),
        );
    }
    return undefined;
  };
  return (
    <div className="playlists-page standard-page page-surface">
      <button type="button" className="floating-back" aria-label={uiTexts.common.back} onClick={onBack}>
        <ArrowLeft size={20} />
      </button>
      <div className="page-heading split-heading">
        <h1>{uiTexts.nav.playlists}</h1>
      </div>
      {groups.map((group) => (
        <section className="library-row" key={group.id}>
          <button type="button" className="row-header" onClick={headerAction(group)}>
            <h2>{group.title}</h2>
          </button>
          <PosterRail items={group.items || []} onOpenDetail={onOpenDetail} />
        </section>
      ))}
    </div>
  );
}
