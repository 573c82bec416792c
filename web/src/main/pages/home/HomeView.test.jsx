import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent } from '@testing-library/react';
import { installFakeBridge, flushPromises } from '../../../test/fakeBridge.js';
import HomeView from '../HomeView.jsx';
import { renderInStore } from '../../pageHarness.jsx';
import { createMainStore } from '../../mainState.js';

const item = (id, overrides = {}) => ({
  id,
  title: `Title ${id}`,
  seriesTitle: '',
  overview: `About ${id}`,
  year: 2020,
  rating: '',
  score: 0,
  genres: [],
  mediaType: 'movie',
  poster: `http://img/${id}-p.jpg`,
  backdrop: `http://img/${id}-b.jpg`,
  backdrops: [],
  titleLogo: '',
  progress: 0.5,
  resumeLabel: '',
  isFavorite: false,
  inWatchlist: false,
  ...overrides,
});

// The page's handlers as the tests name them, and the actions they are.
const ACTIONS = {
  onLoadMoreLibraryRows: 'loadMoreLibraryRows',
  onHeroIndex: 'setCarouselIndex',
  onOpenCategory: 'openCategory',
  onOpenRow: 'openHomeRow',
  onOpenDetail: 'openDetail',
  onOpenResumeDetail: 'openResumeDetail',
  onOpenCalendarItem: 'openCalendarItem',
  onPlay: 'playMedia',
  onFavorite: 'toggleFavorite',
  onAddToWatchlist: 'toggleWatchlist',
  onOpenResourcePicker: 'openHeroResourcePicker',
  onClearResume: 'removeResume',
};

function props(overrides = {}) {
  const carousel = overrides.carousel || [item('h1'), item('h2'), item('h3')];
  const data = {
    categories: [{ id: 'c1', name: 'Films', image: '' }],
    continueWatching: [item('r1', { mediaType: 'episode', seriesTitle: 'Show' })],
    rows: [],
    carousel,
    hero: carousel[0] || item('h0'),
    trends: [],
    tmdbStatus: '',
    ...overrides.data,
  };
  return {
    hero: carousel[overrides.heroIndex || 0] || data.hero,
    heroIndex: 0,
    calendarItems: [],
    libraryRows: [{ id: 'c1', title: 'Films >', items: [item('p1')] }],
    ...overrides,
    data,
  };
}

// The home page over a store holding the test's home, its handlers the
// mocks of the actions (or the real actions over the fake bridge).
function show(p, actions = 'mock') {
  const store = createMainStore();
  store.refs.carouselProgress.set(0.25);
  const view = renderInStore(<HomeView />, {
    store,
    actions,
    state: {
      homeData: p.data,
      carouselIndex: p.heroIndex,
      calendarItems: p.calendarItems,
      libraryRows: p.libraryRows,
    },
  });
  if (actions === 'mock') {
    Object.entries(ACTIONS).forEach(([name, action]) => {
      p[name] = view.actions[action];
    });
  }
  return view;
}

// A title opened from the home page returns to its zone.
const fromHome = (media, zone = 0) => [media, undefined, undefined, 'home', zone];

let bridge;
beforeEach(() => {
  bridge = installFakeBridge();
});
afterEach(() => {
  cleanup();
  bridge.uninstall();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

const $ = (container, selector) => container.querySelector(selector);
const $$ = (container, selector) => [...container.querySelectorAll(selector)];

describe('hero zone', () => {
  it.each([
    ['an empty carousel with a hero: no dots', [], 0],
    ['one entry: one dot', [item('h1')], 1],
    ['many entries: one dot each', [item('h1'), item('h2'), item('h3'), item('h4')], 4],
  ])('%s', (_name, carousel, dots) => {
    const p = props({ carousel, data: { hero: item('solo') } });
    const { container } = show(p);
    expect($$(container, '.hero-dots button')).toHaveLength(dots);
    expect($(container, '.zone-backdrop').getAttribute('src')).toBe(p.hero.backdrop);
    expect($(container, '.hero-copy .title-text').textContent).toBe(p.hero.title);
  });

  it('marks the active dot with the progress and selects a dot by index', () => {
    const p = props({ heroIndex: 1 });
    const { container } = show(p);
    const dots = $$(container, '.hero-dots button');
    expect(dots.map((dot) => dot.className)).toEqual(['', 'active', '']);
    expect(dots.map((dot) => dot.firstChild.style.transform)).toEqual(['scaleX(0)', 'scaleX(0.25)', 'scaleX(0)']);
    fireEvent.click(dots[2]);
    expect(p.onHeroIndex).toHaveBeenCalledWith(2);
  });

  it('sends each action with the hero', () => {
    const p = props({ carousel: [item('h1', { isFavorite: true })] });
    const { container } = show(p);
    const actions = $(container, '.hero-actions');
    fireEvent.click($(actions, '.play-button'));
    fireEvent.click($(actions, '.pill-button'));
    fireEvent.click(actions.querySelector('[title="切换资源"]'));
    fireEvent.click($(actions, '.favorite'));
    fireEvent.click($(actions, '.watchlist'));
    expect($(actions, '.favorite').className).toBe('icon-button state-button favorite active');
    expect($(actions, '.watchlist').className).toBe('icon-button state-button watchlist');
    ['onPlay', 'onOpenDetail', 'onOpenResourcePicker', 'onFavorite', 'onAddToWatchlist'].forEach((name) =>
      expect(p[name]).toHaveBeenCalledWith(...(name === 'onOpenDetail' ? fromHome(p.hero) : [p.hero])),
    );
  });

  it('shows a new backdrop element per hero', () => {
    const p = props();
    const view = show(p);
    const first = $(view.container, '.zone-backdrop');
    view.update({ carouselIndex: 1 });
    const second = $(view.container, '.zone-backdrop');
    expect(second).not.toBe(first);
    expect(second.getAttribute('src')).toBe('http://img/h2-b.jpg');
  });

  it('opens the continue row and resumes from its cards; skeletons while loading', () => {
    const p = props();
    const view = show(p);
    fireEvent.click($(view.container, '.continue-title-button'));
    expect(p.onOpenRow).toHaveBeenCalledWith({ id: 'continue-watching', title: '继续播放', items: p.data.continueWatching });
    fireEvent.click($(view.container, '.continue-card .card-text'));
    expect(p.onOpenResumeDetail).toHaveBeenCalledWith(p.data.continueWatching[0]);
    expect(p.onOpenDetail).not.toHaveBeenCalled();
    expect($$(view.container, '.skeleton-card')).toHaveLength(0);
    view.update({ homeLoading: true });
    expect($$(view.container, '.skeleton-card')).toHaveLength(4);
    view.update({ homeLoading: false, homeData: { ...p.data, continueWatching: [] } });
    expect($(view.container, '.continue-rail .quiet-empty').textContent).toBe('暂无项目');
  });

  it('scrolls the continue rail sideways and keeps the wheel from the window', () => {
    const p = props();
    const { container } = show(p);
    const onWindowWheel = vi.fn();
    window.addEventListener('wheel', onWindowWheel);
    const rail = $(container, '.continue-rail');
    fireEvent.wheel(rail, { deltaY: 120 });
    window.removeEventListener('wheel', onWindowWheel);
    expect(rail.scrollLeft).toBe(120);
    expect(onWindowWheel).not.toHaveBeenCalled();
  });

  it('moves the stack by the zone', () => {
    const p = props();
    const view = show(p);
    expect($(view.container, '.home-stack').style.transform).toBe('translateY(0vh)');
    view.update({ homeZone: 2 });
    expect($(view.container, '.home-stack').style.transform).toBe('translateY(-200vh)');
  });
});

describe('discovery and library zones', () => {
  it('opens categories, rows and posters', () => {
    const p = props();
    const { container } = show(p);
    fireEvent.click($(container, '.category-item'));
    expect(p.onOpenCategory).toHaveBeenCalledWith(p.data.categories[0]);
    fireEvent.click($(container, '.row-header'));
    expect(p.onOpenRow).toHaveBeenCalledWith(p.libraryRows[0]);
    fireEvent.click($(container, '.zone-three .poster-card'));
    expect(p.onOpenDetail).toHaveBeenCalledWith(...fromHome(p.libraryRows[0].items[0]));
  });

  it('gives every library row arrows that move its own rail', () => {
    const p = props();
    const { container } = show(p);
    const rows = $$(container, '.zone-three .library-row');
    expect(rows.length).toBeGreaterThan(0);
    rows.forEach((row) => {
      const rail = $(row, '.poster-rail');
      rail.scrollBy = vi.fn();
      fireEvent.click($(row, '.rail-arrows .small-round:last-child'));
      expect(rail.scrollBy).toHaveBeenCalledWith({ left: 520, behavior: 'smooth' });
    });
  });

  it('splits trends: 20 series, the films with episodes, the status text when empty', () => {
    const trends = [
      ...Array.from({ length: 25 }, (_, i) => item(`tv${i}`, { mediaType: 'tv' })),
      item('m1'),
      item('m2'),
      item('e1', { mediaType: 'episode' }),
    ];
    const view = show(props({ data: { trends } }));
    const [films, series] = $$(view.container, '.trend-section');
    expect($$(films, '.trend-item')).toHaveLength(3);
    expect($$(series, '.trend-item')).toHaveLength(20);
    expect($$(series, '.trend-rank').at(-1).textContent).toBe('20');
    cleanup();
    const empty = show(props({ data: { trends: [], tmdbStatus: 'TMDB 未启用' } }));
    expect($$(empty.container, '.trend-empty').map((element) => element.textContent)).toEqual([
      'TMDB 未启用',
      'TMDB 未启用',
    ]);
    cleanup();
    const quiet = show(props({ data: { trends: [] } }));
    expect($(quiet.container, '.trend-empty').textContent).toBe('暂无项目');
  });

  it('asks for rows while the library zone is within 520 px of its end', () => {
    const p = props();
    const view = show(p);
    const zone = $(view.container, '.zone-three');
    // jsdom lays nothing out: an empty zone is at its end at once.
    expect(p.onLoadMoreLibraryRows).toHaveBeenCalled();
    p.onLoadMoreLibraryRows.mockClear();
    Object.defineProperty(zone, 'scrollHeight', { value: 3000, configurable: true });
    Object.defineProperty(zone, 'clientHeight', { value: 900, configurable: true });
    // A redraw of the page checks again.
    view.update({ libraryRows: [...p.libraryRows] });
    fireEvent.scroll(zone, { target: { scrollTop: 1000 } });
    expect(p.onLoadMoreLibraryRows).not.toHaveBeenCalled();
    zone.scrollTop = 1600;
    fireEvent.scroll(zone);
    expect(p.onLoadMoreLibraryRows).toHaveBeenCalledTimes(1);
    view.update({ rowsLoading: true });
    expect($(view.container, '.zone-three > .quiet-empty').textContent).toBe('...');
  });
});

describe('trend enrichment and hover card', () => {
  // Tiles 200 px wide side by side in a 1000 px list at the window's left.
  function layOut() {
    vi.spyOn(Element.prototype, 'getBoundingClientRect').mockImplementation(function rect() {
      const index = this.getAttribute('data-index');
      const left = index === null ? 0 : Number(index) * 200 - (this.parentElement.scrollLeft || 0);
      const width = index === null ? 1000 : 200;
      return { left, right: left + width, top: 400, bottom: 512, width, height: 112, x: left, y: 400 };
    });
  }
  const trends = () =>
    Array.from({ length: 8 }, (_, i) =>
      item(`t${i}`, i === 1 ? { titleLogo: 'http://img/logo.png', backdrops: ['http://img/a.jpg'] } : {}),
    );

  it('enriches the visible tiles that lack assets, once per mounting, and puts the answer in the trends', async () => {
    layOut();
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'requestAnimationFrame', 'cancelAnimationFrame'] });
    const enriched = { ...item('t0'), titleLogo: 'http://img/new-logo.png' };
    bridge.handlers.enrich_tmdb_trend_assets = () => ({ ok: true, message: '', data: [enriched] });
    const p = props({ data: { trends: trends() } });
    const view = show(p, 'real');
    await act(async () => {
      vi.advanceTimersByTime(20);
      await flushPromises();
    });
    const sent = bridge.callsOf('enrich_tmdb_trend_assets');
    expect(sent).toHaveLength(1);
    // Tiles 0 to 4 are in the 1000 px box; tile 1 already has its assets.
    expect(sent[0].items.map((media) => media.id)).toEqual(['t0', 't2', 't3', 't4']);
    expect(view.store.getState().homeData.trends[0]).toEqual(enriched);
    // The answer draws the rails again; their report finds nothing new.
    await act(async () => {
      vi.advanceTimersByTime(20);
      await flushPromises();
    });
    expect(bridge.callsOf('enrich_tmdb_trend_assets')).toHaveLength(1);

    // Scrolling on shows tiles 5 to 7 after the scroll settles (140 ms).
    const list = $(view.container, '.trend-list');
    list.scrollLeft = 600;
    fireEvent.scroll(list);
    await act(async () => {
      vi.advanceTimersByTime(139);
      await flushPromises();
    });
    expect(bridge.callsOf('enrich_tmdb_trend_assets')).toHaveLength(1);
    bridge.handlers.enrich_tmdb_trend_assets = () => Promise.reject(new Error('TMDB down'));
    await act(async () => {
      vi.advanceTimersByTime(1);
      await flushPromises();
    });
    expect(bridge.callsOf('enrich_tmdb_trend_assets')[1].items.map((media) => media.id)).toEqual(['t5', 't6', 't7']);
    // A failed item is not sent again while the page stays.
    view.update({ calendarItems: [] });
    await act(async () => {
      vi.advanceTimersByTime(500);
      await flushPromises();
    });
    expect(bridge.callsOf('enrich_tmdb_trend_assets')).toHaveLength(2);
    // Shown anew, the page starts with an empty record.
    cleanup();
    show(p, 'real');
    await act(async () => {
      vi.advanceTimersByTime(20);
      await flushPromises();
    });
    expect(bridge.callsOf('enrich_tmdb_trend_assets')).toHaveLength(3);
  });

  it('places the hover card from the tile and clears it on leave', () => {
    layOut();
    window.innerWidth = 1400;
    const p = props({ data: { trends: trends().map((media) => ({ ...media, score: 8.26, year: 2021 })) } });
    const { container } = show(p);
    const tile = $$(container, '.trend-item')[0];
    fireEvent.mouseEnter(tile);
    const card = $(container, '.trend-floating-card');
    expect(card.style.left).toBe('284px');
    expect(card.style.top).toBe('456px');
    expect($(card, '.trend-hover-meta').textContent).toBe('8.3 / 2021');
    expect($(card, '.trend-rank').textContent).toBe('1');
    fireEvent.mouseLeave(tile);
    expect($(container, '.trend-floating-card')).toBeNull();
  });
});

describe('calendar over the home page', () => {
  it('opens the calendar page at today from the timeline title and closes it', () => {
    const air = new Date();
    air.setHours(21, 0, 0, 0);
    const calendarItems = [
      {
        id: 'e1',
        title: 'Show',
        episodeTitle: 'Pilot',
        seasonNumber: 1,
        episodeNumber: 1,
        airDate: air.toISOString(),
        poster: '',
      },
    ];
    const p = props({ calendarItems });
    const { container } = show(p);
    fireEvent.click($(container, '.calendar-title-button'));
    const page = $(container, '.calendar-detail-page');
    expect($(page, '.calendar-detail-day.active')).not.toBeNull();
    fireEvent.click($(page, '.calendar-episode-card'));
    expect(p.onOpenCalendarItem).toHaveBeenCalledWith(calendarItems[0]);
    fireEvent.click($(page, '.calendar-detail-topbar .small-round'));
    expect($(container, '.calendar-detail-page')).toBeNull();
  });

  // The viewport contains its paint: inside it the page could not rise
  // above the window's navigation and search.
  it('lies outside the home viewport and closes on Escape', () => {
    const { container } = show(props());
    fireEvent.click($(container, '.calendar-title-button'));
    const page = $(container, '.calendar-detail-page');
    expect(page.closest('.home-viewport')).toBeNull();
    fireEvent.keyDown(page, { key: 'Escape' });
    expect($(container, '.calendar-detail-page')).toBeNull();
  });
});
