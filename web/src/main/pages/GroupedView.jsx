import { useState } from 'react';
import ChevronRight from 'lucide-react/dist/esm/icons/chevron-right.js';
import Server from 'lucide-react/dist/esm/icons/server.js';
import { uiTexts } from '../../texts.js';
import PosterCard from '../cards/PosterCard.jsx';
import ContinueCard from '../cards/ContinueCard.jsx';
import ServerIcon from '../components/ServerIcon.jsx';
import { withFloatingBack } from '../components/FloatingBack.jsx';
import { shallowEqual, useMainActions, useMainState } from '../MainStore.jsx';

const COLLAPSED_CARDS = 6;

function GroupHeader({ group, kind, expanded, onToggle }) {
  const items = group.items || [];
  const continueKind = kind === 'continue';
  return (
    <button
      type="button"
      className={`row-header${continueKind ? '' : ' static'}`}
      onClick={continueKind ? onToggle : undefined}
    >
      {/^https?:\/\//i.test(group.serverIcon || '') ? (
        <img className="grouped-server-icon" src={group.serverIcon} alt="" />
      ) : (
        <span className="grouped-server-icon grouped-server-fallback">
          {group.serverIcon ? <ServerIcon icon={group.serverIcon} /> : <Server size={16} />}
        </span>
      )}
      <span className="grouped-row-title">
        <h2>{group.title || group.serverName}</h2>
        <span>{continueKind ? `${group.serverName} · ${items.length}` : group.serverName}</span>
      </span>
      {continueKind ? <ChevronRight size={16} className={expanded ? 'is-expanded' : ''} /> : null}
    </button>
  );
}

const selectGrouped = (state) => ({ grouped: state.groupedState, homeZone: state.homeZone });

// Lists grouped by server: continue-watching cards that expand one group
// at a time, or poster grids.
export default function GroupedView() {
  const { grouped, homeZone } = useMainState(selectGrouped, shallowEqual);
  const actions = useMainActions();
  const { title, groups } = grouped;
  const kind = grouped.kind || 'media';
  const onBack = actions.backFromGrouped;
  const onOpenDetail = (media) => actions.openDetail(media, '', '', 'grouped', homeZone);
  const onOpenResumeDetail = (media) => actions.openResumeDetail(media);
  const onPlay = actions.playMedia;
  const onFavorite = actions.toggleFavorite;
  const onAddToWatchlist = actions.toggleWatchlist;
  const onClearResume = actions.removeResume;
  const [expandedId, setExpandedId] = useState('');
  const groupList = Array.isArray(groups) ? groups : [];
  const continueKind = kind === 'continue';

  const groupBody = (group) => {
    const items = group.items || [];
    if (items.length === 0) return <div className="quiet-empty compact-empty grouped-empty">{uiTexts.common.empty}</div>;
    if (!continueKind) {
      return (
        <div className="poster-grid search-grid">
          {items.map((item) => (
            <PosterCard key={item.id} media={item} onOpenDetail={onOpenDetail} />
          ))}
        </div>
      );
    }
    const expanded = expandedId === group.id;
    return (
      <div className={`continue-rail grouped-continue-rail${expanded ? ' is-expanded' : ''}`}>
        {(expanded ? items : items.slice(0, COLLAPSED_CARDS)).map((item) => (
          <ContinueCard
            key={`${group.id}-${item.id}`}
            media={item}
            onOpenDetail={onOpenResumeDetail}
            onPlay={onPlay}
            onFavorite={onFavorite}
            onAddToWatchlist={onAddToWatchlist}
            onClearResume={onClearResume}
          />
        ))}
      </div>
    );
  };

  return withFloatingBack(
    onBack,
    <div className="grouped-page standard-page page-surface">
      <div className="page-heading split-heading">
        <h1>{title}</h1>
      </div>
      {groupList.length === 0 ? <div className="quiet-empty">{uiTexts.common.empty}</div> : null}
      {groupList.map((group) => (
        <section className={`library-row grouped-row${continueKind ? ' continue-grouped-row' : ''}`} key={group.id}>
          <GroupHeader
            group={group}
            kind={kind}
            expanded={expandedId === group.id}
            onToggle={() => setExpandedId((current) => (current === group.id ? '' : group.id))}
          />
          {groupBody(group)}
        </section>
      ))}
    </div>,
  );
}
