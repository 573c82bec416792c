import { useCallback, useEffect, useRef, useState } from 'react';
import { genreTable, uiTexts } from '../../texts.js';
import Dropdown from '../components/Dropdown.jsx';
import PosterCard from '../cards/PosterCard.jsx';
import { browseSortOptions, mergeBrowsePage, shownBrowseItems } from './browseList.js';
import { nextSort } from './detail/resources.js';
import { withFloatingBack } from '../components/FloatingBack.jsx';
import { shallowEqual, useMainActions, useMainState } from '../MainStore.jsx';

// Pages are asked for this far before the end of the scroll box.
const PRELOAD_PX = 1100;
const genreOptions = genreTable.map((row) => [row.id, row.label]);

const sameIds = (a, b) => a.length === b.length && a.every((item, index) => item.id === b[index].id);

// One empty list for every render without items, so the paging effect sees
// no new list when nothing changed.
const NO_ITEMS = [];

const selectBrowse = (state) => ({ browse: state.browseState, homeZone: state.homeZone });

// One library category (paged from the server while scrolling) or a fixed
// list, with a genre filter and a sort choice over what is loaded.
export default function BrowseView() {
  const { browse, homeZone } = useMainState(selectBrowse, shallowEqual);
  const actions = useMainActions();
  const { title, parentId, items } = browse;
  const onOpenDetail = (media) => actions.openResumeDetail(media, 'browse', homeZone);
  const list = Array.isArray(items) ? items : NO_ITEMS;
  const [sort, setSort] = useState({ key: 'added', direction: 'desc' });
  const [genre, setGenre] = useState('all');
  const [loading, setLoading] = useState(false);
  const pageRef = useRef(null);
  // Paging bookkeeping that changes without redrawing. `known` is the list
  // this page last accounted for; `generation` drops replies that belong to
  // a category or a list that has since been replaced.
  const paging = useRef(null);
  if (!paging.current) {
    paging.current = {
      known: list,
      loaded: list.length,
      start: null,
      busy: false,
      exhausted: false,
      generation: 0,
      frame: 0,
    };
  }
  const latest = useRef({});
  latest.current = { parentId, actions };

  // Both read only refs and a state setter, so one function of each serves
  // every render and the paging effects below need not run again for them.
  const loadNext = useCallback(() => {
    const p = paging.current;
    const category = latest.current.parentId;
    if (!category || p.busy || p.exhausted) return;
    const start = p.loaded;
    if (p.start === start) return;
    p.start = start;
    p.busy = true;
    setLoading(true);
    const generation = p.generation;
    const settle = (answer) => {
      if (generation !== p.generation) return;
      if (answer && answer.ok && answer.data) {
        const merged = mergeBrowsePage(p.known, p.loaded, start, answer.data);
        p.known = merged.items;
        p.loaded = merged.loaded;
        p.exhausted = merged.exhausted;
        latest.current.actions.setBrowseItems(merged.items, merged.total);
      } else {
        p.exhausted = true;
      }
      p.busy = false;
      p.start = null;
      setLoading(false);
    };
    latest.current.actions.loadBrowsePage(category, start).then(settle, () => settle(null));
  }, []);

  const scheduleCheck = useCallback(() => {
    const p = paging.current;
    if (p.frame) return;
    p.frame = requestAnimationFrame(() => {
      p.frame = 0;
      const box = pageRef.current;
      if (box && box.scrollHeight - box.scrollTop - box.clientHeight <= PRELOAD_PX) loadNext();
    });
  }, [loadNext]);

  // A list that did not come from this page's own paging (the first page
  // delivered by the actions, a refresh, another list) restarts the paging from
  // its own length, so nothing between the new end and the old count is
  // skipped.
  useEffect(() => {
    const p = paging.current;
    if (list === p.known || sameIds(list, p.known)) {
      p.known = list;
      return;
    }
    p.known = list;
    p.loaded = list.length;
    p.start = null;
    p.busy = false;
    p.exhausted = false;
    p.generation += 1;
    setLoading(false);
    scheduleCheck();
  }, [list, scheduleCheck]);

  useEffect(() => {
    const p = paging.current;
    p.loaded = p.known.length;
    p.start = null;
    p.busy = false;
    p.exhausted = false;
    p.generation += 1;
    setLoading(false);
    scheduleCheck();
  }, [parentId, scheduleCheck]);

  useEffect(
    () => () => {
      const p = paging.current;
      p.generation += 1;
      cancelAnimationFrame(p.frame);
      p.frame = 0;
    },
    [],
  );

  const shown = shownBrowseItems(list, genre, sort.key, sort.direction);

  return withFloatingBack(
    actions.backFromBrowse,
    <div className="browse-page standard-page page-surface" ref={pageRef} onScroll={parentId ? scheduleCheck : undefined}>
      <div className="page-heading split-heading">
        <h1>{title}</h1>
        <div className="browse-tools">
          <Dropdown value={genre} options={genreOptions} variant="genre" onChange={setGenre} />
          <Dropdown
            value={sort.key}
            options={browseSortOptions}
            suffix={sort.direction === 'desc' ? '↓' : '↑'}
            onChange={(key) => setSort((current) => nextSort(current, key))}
          />
        </div>
      </div>
      {shown.length > 0 ? (
        <div className="poster-grid">
          {shown.map((item) => (
            <PosterCard key={item.id} media={item} onOpenDetail={onOpenDetail} />
          ))}
        </div>
      ) : loading ? null : (
        <div className="quiet-empty">{uiTexts.common.empty}</div>
      )}
      {loading ? <div className="quiet-empty compact-empty">...</div> : null}
    </div>,
  );
}
