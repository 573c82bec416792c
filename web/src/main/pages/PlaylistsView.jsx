import { uiTexts } from '../../texts.js';
import PosterRail from '../cards/PosterRail.jsx';
import { RailArrows } from '../cards/RailArrow.jsx';
import { withFloatingBack } from '../components/FloatingBack.jsx';
import { shownPlaylists } from '../mainState.js';
import { shallowEqual, useMainActions, useMainState } from '../MainStore.jsx';

const selectPlaylists = (state) => ({
  playlists: shownPlaylists(state),
  heldPlaylists: state.playlists,
  aggregatedFavorites: state.aggregatedFavoriteGroups,
  aggregateFavoritesEnabled: Boolean(state.settings.aggregateFavoritesEnabled),
  homeZone: state.homeZone,
});

// The active server's default playlists: favourites, the watch list and
// the user's own playlists, one rail each.
export default function PlaylistsView() {
  const { playlists, heldPlaylists, aggregatedFavorites, aggregateFavoritesEnabled, homeZone } = useMainState(
    selectPlaylists,
    shallowEqual,
  );
  const actions = useMainActions();
  const onBack = actions.backHome;
  const onOpenDetail = (media) => actions.openDetail(media, '', '', 'playlists', homeZone);
  const onOpenGroupedFavorites = (title, groups) => actions.openGrouped(title, groups, 'playlists', homeZone);
  const onOpenWatchlist = () => actions.openWatchlist(heldPlaylists.find((group) => group.id === 'watch'));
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
  return withFloatingBack(
    onBack,
    <div className="playlists-page standard-page page-surface">
      <div className="page-heading split-heading">
        <h1>{uiTexts.nav.playlists}</h1>
      </div>
      {groups.map((group) => (
        <section className="library-row" key={group.id}>
          <div className="rail-header">
            <button type="button" className="row-header" onClick={headerAction(group)}>
              <h2>{group.title}</h2>
            </button>
            <RailArrows target={group.id} />
          </div>
          <PosterRail items={group.items || []} onOpenDetail={onOpenDetail} rail={group.id} />
        </section>
      ))}
    </div>,
  );
}
