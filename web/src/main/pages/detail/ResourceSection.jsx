import { useEffect, useState } from 'react';
import ChevronDown from 'lucide-react/dist/esm/icons/chevron-down.js';
import ChevronLeft from 'lucide-react/dist/esm/icons/chevron-left.js';
import ChevronRight from 'lucide-react/dist/esm/icons/chevron-right.js';
import { uiTexts } from '../../../texts.js';
import SectionTitle from '../../cards/SectionTitle.jsx';
import { resourceCardLines, resourceDetailGroups } from './resources.js';

// The playable versions of the title (or of the selected episode) and the
// detail panel of the chosen one.
export default function ResourceSection({ resources, resource, serverLabel, loaded, onResourceChange }) {
  const [open, setOpen] = useState(false);
  const [audioIndex, setAudioIndex] = useState(0);
  const resourceId = resource ? resource.resourceId : '';

  // Another version starts with the panel closed and its first audio stream.
  useEffect(() => {
    setOpen(false);
    setAudioIndex(0);
  }, [resourceId]);

  const audioCount = resource && Array.isArray(resource.audioStreams) ? resource.audioStreams.length : 0;
  const title = serverLabel ? `${uiTexts.detail.resources} - ${serverLabel}` : uiTexts.detail.resources;

  return (
    <section className="detail-resources">
      <SectionTitle title={title} />
      {resources.length > 0 ? (
        <div className="resource-grid">
          {resources.map((entry) => {
            const [first, second, third] = resourceCardLines(entry);
            return (
              <button
                type="button"
                key={entry.resourceId}
                className={`resource-card${entry === resource ? ' active' : ''}`}
                onClick={() => onResourceChange(entry.resourceId)}
              >
                <strong>{first}</strong>
                <span>{second}</span>
                <span>{third}</span>
              </button>
            );
          })}
        </div>
      ) : loaded ? (
        <div className="quiet-empty compact-empty">{uiTexts.detail.noResources}</div>
      ) : null}
      {resource ? (
        <div className={`resource-detail-panel${open ? ' is-open' : ''}`}>
          <button type="button" className="resource-detail-toggle" onClick={() => setOpen((value) => !value)}>
            {uiTexts.detail.resourceDetail}
            <ChevronDown size={16} />
          </button>
          {open ? (
            <div className="resource-detail-grid">
              {resourceDetailGroups(resource, audioIndex).map((group) => (
                <section className="resource-detail-group" key={group.title + (group.kind || '')}>
                  <h3>
                    {group.title}
                    {group.kind === 'audio' && audioCount > 1 ? (
                      <span className="resource-detail-pager">
                        <button
                          type="button"
                          disabled={audioIndex === 0}
                          onClick={() => setAudioIndex((index) => Math.max(0, index - 1))}
                        >
                          <ChevronLeft size={12} />
                        </button>
                        <span>{`${audioIndex + 1}/${audioCount}`}</span>
                        <button
                          type="button"
                          disabled={audioIndex >= audioCount - 1}
                          onClick={() => setAudioIndex((index) => Math.min(audioCount - 1, index + 1))}
                        >
                          <ChevronRight size={12} />
                        </button>
                      </span>
                    ) : null}
                  </h3>
                  {group.items.map(([label, value, wide]) => (
                    <div className={`resource-detail-item${wide ? ' wide' : ''}`} key={label}>
                      <span>{label}</span>
                      <strong>{value || '--'}</strong>
                    </div>
                  ))}
                </section>
              ))}
            </div>
          ) : null}
        </div>
      ) : null}
    </section>
  );
}
