import Folder from 'lucide-react/dist/esm/icons/folder.js';
import X from 'lucide-react/dist/esm/icons/x.js';
import { useOverlay } from '../../../hooks/useOverlay.js';
import { pageTexts, uiTexts } from '../../../texts.js';
import ServerIcon from '../../components/ServerIcon.jsx';
import { sortCandidates } from './resources.js';

const stop = (event) => event.stopPropagation();

const pills = [
  ['format', uiTexts.actions.sortByFormat, <span className="sort-format-icon">{pageTexts.detail.sortFormatMark}</span>],
  [
    'resolution',
    uiTexts.actions.sortByResolution,
    <span className="sort-resolution-icon">{pageTexts.detail.sortResolutionMark}</span>,
  ],
  ['bitrate', uiTexts.actions.sortByBitrate, <span className="sort-bitrate-icon">{pageTexts.detail.sortBitrateMark}</span>],
  ['size', uiTexts.actions.sortBySize, <Folder size={14} />],
];

const tagKeys = ['resolution', 'dynamicRange', 'bitrate', 'frameRate', 'fileSize'];

// The versions of the same title on every configured server. `lookupDone`
// tells an empty list that is still loading from one that stays empty.
export default function ResourcePicker({ media, candidates, lookupDone, sort, onSort, onPlay, onClose }) {
  const list = sortCandidates(candidates, sort.key, sort.direction);
  useOverlay(onClose);
  return (
    <div className="modal-backdrop resource-picker-backdrop" onClick={onClose}>
      <div className="resource-picker-panel" onClick={stop}>
        <div className="resource-picker-header">
          <h2>
            {uiTexts.detail.aggregateSources}
            <span>{list.length}</span>
          </h2>
          <button type="button" className="small-round" aria-label={uiTexts.common.close} onClick={onClose}>
            <X size={16} />
          </button>
        </div>
        <div className="episode-group-pills resource-sort-pills">
          {pills.map(([key, label, badge]) => (
            <button
              type="button"
              key={key}
              title={label}
              aria-label={label}
              className={`pill-button muted${sort.key === key ? ' active' : ''}`}
              onClick={() => onSort(key)}
            >
              {badge}
              {sort.key === key ? <span className={`sort-direction ${sort.direction === 'asc' ? 'up' : 'down'}`} /> : null}
            </button>
          ))}
        </div>
        <div className="resource-picker-list">
          {list.length === 0 ? (
            <div className="quiet-empty compact-empty">
              {lookupDone ? uiTexts.common.sourceUnavailable : uiTexts.home.loading}
            </div>
          ) : (
            list.map((candidate) => {
              const resource = candidate.resource || {};
              const target = candidate.media || media;
              return (
                <button
                  type="button"
                  key={candidate.id}
                  className="resource-candidate"
                  onClick={() => {
                    onPlay(
                      target,
                      target.mediaType === 'episode' ? media : null,
                      resource.mediaSourceId || resource.resourceId,
                    );
                    onClose();
                  }}
                >
                  <span className="resource-candidate-head">
                    {candidate.serverIcon ? (
                      <ServerIcon icon={candidate.serverIcon} />
                    ) : (
                      <img src={media.poster} alt="" loading="lazy" />
                    )}
                    <strong>{candidate.serverName}</strong>
                  </span>
                  <span className="resource-candidate-tags">
                    {tagKeys
                      .filter((key) => resource[key])
                      .map((key) => (
                        <span key={key}>{resource[key]}</span>
                      ))}
                  </span>
                </button>
              );
            })
          )}
        </div>
      </div>
    </div>
  );
}
