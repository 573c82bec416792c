import { useEffect, useMemo, useRef, useState } from 'react';
import ChevronsDown from 'lucide-react/dist/esm/icons/chevrons-down.js';
import { uiTexts } from '../../../texts.js';
import SectionTitle from '../../cards/SectionTitle.jsx';
import RailArrow from '../../cards/RailArrow.jsx';
import EpisodeCard from './EpisodeCard.jsx';
import EpisodePicker from './EpisodePicker.jsx';
import { GROUPLESS_EPISODES, clampPage, episodeGroups, groupIndexFor, pageCount, pageSlice } from './episodes.js';

const PAGING_MS = 320;

// The episode rail of a series: pages of one row (as many cards as the
// grid has columns), number groups and the number picker.
export default function EpisodeSection({
  media,
  season,
  episodes,
  selectedIndex,
  columns,
  onEpisodeChange,
  onDoublePlay,
  onMarkPlayed,
  onMarkPlayedToHere,
  onClearProgress,
}) {
  const [page, setPage] = useState(0);
  const [direction, setDirection] = useState(null);
  const [pickerOpen, setPickerOpen] = useState(false);
  const [groupIndex, setGroupIndex] = useState(0);
  const pagingTimer = useRef(0);

  const count = episodes.length;
  const pages = pageCount(count, columns);
  const groups = useMemo(() => episodeGroups(count), [count]);
  const shownPage = clampPage(page, count, columns);

  useEffect(() => {
    if (page > pages - 1) setPage(pages - 1);
  }, [page, pages]);

  // With number groups the rail follows the selected episode.
  useEffect(() => {
    if (groups.length > 0 && selectedIndex >= 0) setPage(Math.floor(selectedIndex / columns));
  }, [selectedIndex, columns, groups.length]);

  useEffect(() => {
    setGroupIndex(groupIndexFor(episodes, groups, selectedIndex));
  }, [episodes, groups, selectedIndex]);

  useEffect(() => () => clearTimeout(pagingTimer.current), []);

  const step = (delta) => {
    setDirection(delta > 0 ? 'next' : 'prev');
    setPage(clampPage(shownPage + delta, count, columns));
    clearTimeout(pagingTimer.current);
    pagingTimer.current = setTimeout(() => setDirection(null), PAGING_MS);
  };

  const fallbackPoster = (season && season.poster) || media.poster;
  const fallbackBackdrop = (season && season.backdrop) || media.backdrop;
  const start = shownPage * columns;

  return (
    <section className="detail-episodes">
      <div className="section-line">
        <SectionTitle title={uiTexts.detail.episodes} />
        {count > GROUPLESS_EPISODES ? (
          <button
            type="button"
            className="small-round"
            title={uiTexts.detail.expandEpisodes}
            aria-label={uiTexts.detail.expandEpisodes}
            onClick={() => setPickerOpen(true)}
          >
            <ChevronsDown size={16} />
          </button>
        ) : null}
        <span className="section-counter">{`${uiTexts.common.totalEpisodes} ${count}`}</span>
        <div className="rail-controls">
          <RailArrow icon="left" disabled={shownPage === 0} onClick={() => step(-1)} />
          <RailArrow icon="right" disabled={shownPage >= pages - 1} onClick={() => step(1)} />
        </div>
      </div>
      <div
        className={`media-rail episode-rail padded-rail${direction ? ` is-paging-${direction}` : ''}`}
        data-rail="episodes"
      >
        {pageSlice(episodes, shownPage, columns).map((episode, offset) => {
          const index = start + offset;
          const shown = episode.poster
            ? episode
            : { ...episode, poster: fallbackPoster, backdrop: episode.backdrop || fallbackBackdrop };
          return (
            <EpisodeCard
              key={episode.id}
              dataId={episode.id}
              media={shown}
              index={index}
              active={index === selectedIndex}
              onSelect={onEpisodeChange}
              onDoublePlay={onDoublePlay}
              onMarkPlayed={onMarkPlayed}
              onMarkPlayedToHere={onMarkPlayedToHere}
              onClearProgress={onClearProgress}
              canMarkPlayedToHere={index > 0}
            />
          );
        })}
      </div>
      {pickerOpen && groups.length > 0 ? (
        <EpisodePicker
          episodes={episodes}
          groups={groups}
          groupIndex={groupIndex}
          selectedIndex={selectedIndex}
          onGroup={setGroupIndex}
          onClose={() => setPickerOpen(false)}
          onPick={(index, id) => {
            setPage(Math.floor(index / columns));
            setPickerOpen(false);
            // After this click has finished, as a separate step.
            setTimeout(() => onEpisodeChange(id), 0);
          }}
        />
      ) : null}
    </section>
  );
}
