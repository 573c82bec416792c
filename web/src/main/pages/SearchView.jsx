import ChevronRight from 'lucide-react/dist/esm/icons/chevron-right.js';
import { uiTexts } from '../../texts.js';
import PosterCard from '../cards/PosterCard.jsx';
import PosterRail from '../cards/PosterRail.jsx';
import { RailArrows } from '../cards/RailArrow.jsx';
import { withFloatingBack } from '../components/FloatingBack.jsx';
import { shallowEqual, useMainActions, useMainState } from '../MainStore.jsx';

const GRID_LIMIT = 120;
const RAIL_LIMIT = 6;

const selectSearch = (state) => ({
  query: state.query,
  items: state.searchItems,
  groups: state.searchGroups,
  homeZone: state.homeZone,
});

// The last search: one grid for the active server, or one short rail per
// server when the search went to every server.
export default function SearchView() {
  const { query, items, groups, homeZone } = useMainState(selectSearch, shallowEqual);
  const actions = useMainActions();
  const onBack = actions.backHome;
  const onOpenDetail = (media) => actions.openDetail(media, '', '', 'search', homeZone);
  const onOpenCategoryGroup = (group) => actions.openGrouped(query, [group], 'search', homeZone);
  const groupList = Array.isArray(groups) ? groups : [];
  const itemList = Array.isArray(items) ? items : [];
  let body;
  if (groupList.length > 0) {
    body = groupList.map((group) => (
      <section className="library-row grouped-row" key={group.id}>
        <div className="rail-header">
          <button type="button" className="row-header" onClick={() => onOpenCategoryGroup(group)}>
            <h2>{group.serverName}</h2>
            <ChevronRight size={16} />
          </button>
          <RailArrows target={group.id} />
        </div>
        <PosterRail items={(group.items || []).slice(0, RAIL_LIMIT)} onOpenDetail={onOpenDetail} rail={group.id} />
      </section>
    ));
  } else if (itemList.length > 0) {
    body = (
      <div className="poster-grid search-grid">
        {itemList.slice(0, GRID_LIMIT).map((item) => (
          <PosterCard key={item.id} media={item} onOpenDetail={onOpenDetail} />
        ))}
      </div>
    );
  } else {
    body = <div className="quiet-empty">{uiTexts.common.empty}</div>;
  }
  return withFloatingBack(
    onBack,
    <div className="search-page standard-page page-surface">
      <div className="page-heading split-heading">
        <h1>{query}</h1>
      </div>
      {body}
    </div>,
  );
}
