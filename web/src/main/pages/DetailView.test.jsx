import { act, cleanup, fireEvent, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import DetailView from './DetailView.jsx';
import { renderInStore, withSettings } from '../pageHarness.jsx';

const series = {
  id: 'show',
  mediaType: 'tv',
  title: 'Show',
  poster: 'show-poster.jpg',
  backdrop: 'show-backdrop.jpg',
  playUrl: 'http://x/show',
};
const film = { id: 'film', mediaType: 'movie', title: 'Film', poster: 'film.jpg', playUrl: 'http://x/film' };

const episodesOf = (count) =>
  Array.from({ length: count }, (_, index) => ({
    id: `e${index}`,
    mediaType: 'episode',
    title: `Episode ${index + 1}`,
    episodeTitle: `Ep ${index + 1}`,
    seasonNumber: 1,
    episodeNumber: index + 1,
    seriesId: 'show',
    playUrl: `http://x/e${index}`,
  }));

const resource = (id, extra = {}) => ({ resourceId: id, mediaSourceId: `ms-${id}`, serverName: 'Emby', ...extra });

function seriesDetail(count, extra = {}) {
  return {
    media: series,
    resources: [resource('r1')],
    cast: [],
    seasons: [{ id: 's1', title: 'Season 1', score: 8.25, itemCount: count, poster: 's1.jpg' }],
    episodes: episodesOf(count),
    collection: [],
    similar: [],
    artImages: [],
    ...extra,
  };
}

// The page's handlers as the tests name them, and the actions they are.
const ACTIONS = {
  onBack: 'backFromDetail',
  onPlay: 'playMedia',
  onPlayExternal: 'playExternally',
  onOpenResourcePicker: 'openResourcePicker',
  onCloseResourcePicker: 'closeResourcePicker',
  onFavorite: 'toggleFavorite',
  onAddToWatchlist: 'toggleWatchlist',
  onOpenDetail: 'openDetail',
  onSeasonChange: 'changeSeason',
  onEpisodeChange: 'changeEpisode',
  onResourceChange: 'selectResource',
  onMarkPlayed: 'markPlayed',
  onMarkPlayedToHere: 'markPlayedToHere',
  onMarkSeasonPlayed: 'markSeasonPlayed',
  onClearProgress: 'clearProgress',
};

// The store's members the page reads, from the tests' short names.
const stateOf = (p) => ({
  view: 'detail',
  detailMedia: p.media,
  detail: p.detail,
  selectedSeasonId: p.selectedSeasonId,
  selectedEpisodeId: p.selectedEpisodeId,
  selectedResourceId: p.selectedResourceId,
  resourceCandidates: p.resourceCandidates,
  pickerOpen: p.resourcePickerOpen,
  resourceLookupDone: Boolean(p.resourceLookupDone),
  settings: withSettings({
    detailArtworkBackdrop: p.artworkBackdrop,
    overviewCollapseEnabled: p.overviewCollapseEnabled,
    detailSlimProgressEnabled: p.slimProgressEnabled,
  }),
});

let props;
function show(overrides) {
  props = {
    media: series,
    detail: null,
    artworkBackdrop: false,
    selectedSeasonId: 's1',
    selectedEpisodeId: '',
    selectedResourceId: '',
    resourceCandidates: [],
    resourcePickerOpen: false,
    overviewCollapseEnabled: false,
    slimProgressEnabled: true,
    ...overrides,
  };
  const view = renderInStore(<DetailView />, { state: stateOf(props) });
  Object.entries(ACTIONS).forEach(([prop, name]) => {
    props[prop] = view.actions[name];
  });
  const update = (more) => {
    props = { ...props, ...more };
    view.update(stateOf(props));
  };
  return { ...view, update };
}

function setWidth(width) {
  window.innerWidth = width;
  act(() => window.dispatchEvent(new Event('resize')));
}

const cardIds = () => [...document.querySelectorAll('.episode-card')].map((card) => card.dataset.episodeId);
const arrows = () => document.querySelectorAll('.rail-controls .small-round');

beforeEach(() => {
  vi.useFakeTimers({
    toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'requestAnimationFrame', 'cancelAnimationFrame'],
  });
  window.innerWidth = 1600; // five columns
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('episode pages', () => {
  it('shows one row per page, pages with the arrows and clamps when the window widens', () => {
    show({ detail: seriesDetail(23) });
    expect(cardIds()).toEqual(['e0', 'e1', 'e2', 'e3', 'e4']);
    expect(arrows()[0].disabled).toBe(true);
    fireEvent.click(arrows()[1]);
    expect(document.querySelector('.episode-rail').classList.contains('is-paging-next')).toBe(true);
    act(() => vi.advanceTimersByTime(320));
    expect(document.querySelector('.episode-rail').className).not.toContain('is-paging');
    for (let i = 0; i < 5; i += 1) fireEvent.click(arrows()[1]);
    expect(cardIds()).toEqual(['e20', 'e21', 'e22']);
    expect(arrows()[1].disabled).toBe(true);
    cleanup();

    window.innerWidth = 1100; // three columns
    show({ detail: seriesDetail(12) });
    for (let i = 0; i < 3; i += 1) fireEvent.click(arrows()[1]);
    expect(cardIds()).toEqual(['e9', 'e10', 'e11']);
    setWidth(2560); // eight columns: two pages
    expect(cardIds()).toEqual(['e8', 'e9', 'e10', 'e11']);
    expect(arrows()[1].disabled).toBe(true);
  });

  it('starts another title on its first page', () => {
    const { update } = show({ detail: seriesDetail(12) });
    fireEvent.click(arrows()[1]);
    expect(cardIds()[0]).toBe('e5');
    const other = { ...series, id: 'other' };
    update({ media: other, detail: { ...seriesDetail(12), media: other } });
    expect(cardIds()[0]).toBe('e0');
  });

  it('follows the selected episode only when the season has number groups', () => {
    const { update } = show({ detail: seriesDetail(30), selectedEpisodeId: 'e16' });
    expect(cardIds()).toEqual(['e15', 'e16', 'e17', 'e18', 'e19']);
    expect(document.querySelector('.episode-card.active').dataset.episodeId).toBe('e16');
    update({ selectedEpisodeId: 'e3' });
    expect(cardIds()[0]).toBe('e0');
    cleanup();
    show({ detail: seriesDetail(12), selectedEpisodeId: 'e7' });
    expect(cardIds()[0]).toBe('e0');
  });
});

describe('episode-number picker', () => {
  it('has no expand button for 12 episodes', () => {
    show({ detail: seriesDetail(12) });
    expect(screen.queryByTitle('展开选集')).toBeNull();
  });

  it('offers the groups, follows the selected episode and picks an episode after the click', () => {
    show({ detail: seriesDetail(50), selectedEpisodeId: 'e29' });
    fireEvent.click(screen.getByTitle('展开选集'));
    const popover = document.body.querySelector('.episode-group-popover');
    const pills = [...popover.querySelectorAll('.pill-button')];
    expect(pills.map((pill) => pill.textContent)).toEqual(['1-24', '25-48', '49-50']);
    expect(pills[1].classList.contains('active')).toBe(true);
    expect(popover.querySelector('.episode-number-button.active').textContent).toBe('30');
    expect(within(popover).getByText('总集数 50')).toBeTruthy();
    fireEvent.click(pills[2]);
    const numbers = [...popover.querySelectorAll('.episode-number-button')];
    expect(numbers.map((button) => button.textContent)).toEqual(['49', '50']);
    fireEvent.click(numbers[1]);
    expect(document.body.querySelector('.episode-group-popover')).toBeNull();
    expect(props.onEpisodeChange).not.toHaveBeenCalled();
    act(() => vi.advanceTimersByTime(0));
    expect(props.onEpisodeChange).toHaveBeenCalledWith('e49');
    expect(cardIds()).toContain('e49');
  });

  it('closes on a click of the backdrop but not inside the panel', () => {
    show({ detail: seriesDetail(13) });
    fireEvent.click(screen.getByTitle('展开选集'));
    fireEvent.click(document.body.querySelector('.episode-group-popover'));
    expect(document.body.querySelector('.episode-group-popover')).not.toBeNull();
    fireEvent.click(document.body.querySelector('.episode-picker-backdrop'));
    expect(document.body.querySelector('.episode-group-popover')).toBeNull();
  });
});

describe('episode cards', () => {
  it('offers "marked played up to here" from the second episode on and plays on a double click', () => {
    show({ detail: seriesDetail(5, { resources: [resource('r1'), resource('r2')] }), selectedResourceId: 'r2' });
    const cards = document.querySelectorAll('.episode-card');
    fireEvent.click(cards[0].querySelector('.episode-more'));
    let menu = document.body.querySelector('.episode-card-menu');
    expect([...menu.querySelectorAll('button')].map((button) => button.textContent)).toEqual(['标记已观看', '清除播放进度']);
    expect(props.onEpisodeChange).not.toHaveBeenCalled();
    fireEvent.click(cards[0].querySelector('.episode-more'));
    expect(document.body.querySelector('.episode-card-menu')).toBeNull();

    fireEvent.keyDown(cards[1].querySelector('.episode-more'), { key: 'Enter' });
    menu = document.body.querySelector('.episode-card-menu');
    fireEvent.click(within(menu).getByText('标记已观看到此处'));
    expect(props.onMarkPlayedToHere.mock.calls[0][0].id).toBe('e1');
    expect(document.body.querySelector('.episode-card-menu')).toBeNull();

    fireEvent.click(cards[2]);
    expect(props.onEpisodeChange).toHaveBeenCalledWith('e2');
    fireEvent.doubleClick(cards[3]);
    const [played, parent, sourceId] = props.onPlay.mock.calls[0];
    expect([played.id, parent.id, sourceId]).toEqual(['e3', 'show', 'ms-r2']);
  });

  it('fills a missing poster from the season and shows duration, played mark and progress', () => {
    const detail = seriesDetail(2);
    detail.episodes[0] = { ...detail.episodes[0], duration: 45 * 60 * 1e7, played: true, progress: 0.456 };
    show({ detail });
    const card = document.querySelector('.episode-card');
    expect(card.querySelector('img').getAttribute('src')).toBe('show-backdrop.jpg');
    expect(card.querySelector('.episode-duration').textContent).toBe('45m');
    expect(card.querySelector('.episode-played-check')).not.toBeNull();
    expect(card.querySelector('.episode-progress-track span').style.width).toBe('46%');
    expect(card.querySelector('.episode-inline-title').textContent).toBe('S1E1 - Ep 1');
  });
});

describe('hero actions', () => {
  it('lets a film mark played and clear progress, and a series mark the whole season', () => {
    show({ media: film, detail: { ...seriesDetail(0), media: film, episodes: [], seasons: [] } });
    fireEvent.click(screen.getByTitle('管理'));
    let menu = document.body.querySelector('.detail-progress-menu');
    expect([...menu.querySelectorAll('button')].map((button) => button.textContent)).toEqual(['标记已观看', '清除播放进度']);
    fireEvent.click(within(menu).getByText('标记已观看'));
    const [marked, played] = props.onMarkPlayed.mock.calls[0];
    expect([marked.id, played]).toEqual(['film', true]);
    cleanup();

    const detail = seriesDetail(4);
    show({ detail });
    fireEvent.click(screen.getByTitle('管理'));
    menu = document.body.querySelector('.detail-progress-menu');
    expect(menu.textContent).toBe('标记全季已观看');
    fireEvent.click(within(menu).getByText('标记全季已观看'));
    expect(props.onMarkSeasonPlayed.mock.calls[0][0].map((episode) => episode.id)).toEqual(
      detail.episodes.map((episode) => episode.id),
    );
  });

  it('plays the selected episode with its series and resource, and disables play without an address', () => {
    const { update } = show({ detail: seriesDetail(3), selectedEpisodeId: 'e1' });
    fireEvent.click(document.querySelector('.play-button'));
    const [played, parent, sourceId] = props.onPlay.mock.calls[0];
    expect([played.id, parent.id, sourceId]).toEqual(['e1', 'show', 'ms-r1']);
    fireEvent.click(screen.getByText('切换资源'));
    expect(props.onOpenResourcePicker.mock.calls[0][0].id).toBe('e1');
    update({ media: { ...film, playUrl: '' }, detail: null });
    expect(document.querySelector('.play-button').disabled).toBe(true);
    expect(screen.getByTitle('外部播放器').disabled).toBe(true);
  });

  it('shows the slim progress of an episode, or the ring when the slim line is off', () => {
    const detail = seriesDetail(2);
    detail.episodes[1] = { ...detail.episodes[1], progress: 0.25, progressTicks: 12 * 60 * 1e7, duration: 3600 * 1e7 };
    const { update } = show({ detail, selectedEpisodeId: 'e1' });
    const slim = document.querySelector('.detail-slim-progress');
    expect(slim.querySelector('strong').textContent).toBe('12:00/1:00:00');
    expect(slim.textContent).toBe('12:00/1:00:00 - S1E2 - Ep 2');
    expect(slim.querySelector('.detail-slim-progress-track span').style.width).toBe('25%');
    update({ slimProgressEnabled: false });
    expect(document.querySelector('.detail-slim-progress')).toBeNull();
    const play = document.querySelector('.play-button');
    expect(play.classList.contains('progress-play')).toBe(true);
    expect(play.querySelector('.play-progress-ring').style.getPropertyValue('--progress')).toBe('0.25');
  });

  it('rotates the art every 3.6 s and wraps; one image neither rotates nor shows dots', () => {
    const art = ['a1.jpg', 'a2.jpg', 'a3.jpg'];
    const { update } = show({ artworkBackdrop: true, detail: seriesDetail(1, { artImages: art }) });
    const backdrop = () => document.querySelector('.zone-backdrop').getAttribute('src');
    expect(backdrop()).toBe('a1.jpg');
    expect(document.querySelectorAll('.detail-art-dots button')).toHaveLength(3);
    act(() => vi.advanceTimersByTime(3600));
    expect(backdrop()).toBe('a2.jpg');
    act(() => vi.advanceTimersByTime(7200));
    expect(backdrop()).toBe('a1.jpg');
    fireEvent.click(document.querySelectorAll('.detail-art-dots button')[2]);
    expect(backdrop()).toBe('a3.jpg');
    update({ detail: seriesDetail(1, { artImages: ['only.jpg'] }) });
    expect(document.querySelector('.detail-art-dots')).toBeNull();
    act(() => vi.advanceTimersByTime(7200));
    expect(backdrop()).toBe('only.jpg');
    update({ artworkBackdrop: false });
    expect(backdrop()).toBe('show-backdrop.jpg');
  });
});

describe('resources', () => {
  const streams = [{ title: 'TrueHD' }, { title: 'AC3' }, { title: 'AAC' }];
  const detail = seriesDetail(1, {
    resources: [
      resource('r1', { resolution: '3840x2160', dynamicRange: 'HDR10', audioStreams: streams, sourceServerName: 'Home' }),
      resource('r2', { resolution: '1920x1080', audioStreams: streams }),
    ],
  });

  it('titles the section with the server and pages the audio streams; another version resets the panel', () => {
    const { update } = show({ detail });
    expect(screen.getByText('资源 - Home')).toBeTruthy();
    expect(document.querySelector('.resource-card.active strong').textContent).toBe('4K  HDR10');
    fireEvent.click(screen.getByText('资源详情'));
    const pager = () => document.querySelector('.resource-detail-pager');
    expect(pager().textContent).toBe('1/3');
    const [previous, next] = pager().querySelectorAll('button');
    expect(previous.disabled).toBe(true);
    fireEvent.click(next);
    fireEvent.click(next);
    expect(pager().textContent).toBe('3/3');
    expect(next.disabled).toBe(true);
    fireEvent.click(document.querySelectorAll('.resource-card')[1]);
    expect(props.onResourceChange).toHaveBeenCalledWith('r2');
    update({ selectedResourceId: 'r2' });
    expect(document.querySelector('.resource-detail-panel').classList.contains('is-open')).toBe(false);
    fireEvent.click(screen.getByText('资源详情'));
    expect(pager().textContent).toBe('1/3');
  });

  it('shows the empty texts of a loaded detail', () => {
    show({ detail: seriesDetail(1, { resources: [] }) });
    expect(screen.getByText('暂未读取到可用资源')).toBeTruthy();
    expect(screen.getByText('暂未读取到演职人员')).toBeTruthy();
    expect(screen.getByText('暂无相似推荐')).toBeTruthy();
  });
});

describe('resource picker', () => {
  const candidate = (id, resourceFields, media = series) => ({
    id,
    serverName: `Server ${id}`,
    serverIcon: '',
    media,
    resource: { resourceId: `res-${id}`, mediaSourceId: `ms-${id}`, ...resourceFields },
  });
  const candidates = [
    candidate('sdr', { dynamicRange: 'SDR', fileSize: '900.0 MB' }),
    candidate('none', { dynamicRange: '', fileSize: '' }),
    candidate('dv', { dynamicRange: 'Dolby Vision', fileSize: '20.0 GB' }),
    candidate('hdr', { dynamicRange: 'HDR10', fileSize: '4.0 GB' }),
  ];
  const order = () =>
    [...document.querySelectorAll('.resource-candidate-head strong')].map((name) => name.textContent.replace('Server ', ''));
  const pill = (title) => screen.getByTitle(title);

  it('sorts by format, flips on a second click, and starts size descending by bytes', () => {
    show({ detail: seriesDetail(1), resourcePickerOpen: true, resourceCandidates: candidates });
    expect(order()).toEqual(['dv', 'hdr', 'sdr', 'none']);
    expect(pill('特殊格式').querySelector('.sort-direction.down')).not.toBeNull();
    fireEvent.click(pill('特殊格式'));
    expect(order()).toEqual(['none', 'sdr', 'hdr', 'dv']);
    expect(pill('特殊格式').querySelector('.sort-direction.up')).not.toBeNull();
    fireEvent.click(pill('大小'));
    expect(order()).toEqual(['dv', 'hdr', 'sdr', 'none']);
    expect(pill('特殊格式').querySelector('.sort-direction')).toBeNull();
    expect(pill('大小').classList.contains('active')).toBe(true);
  });

  it('plays a candidate with its own resource, an episode with the title as parent, then closes', () => {
    const episode = { ...episodesOf(1)[0], id: 'other-e0' };
    show({ detail: seriesDetail(1), resourcePickerOpen: true, resourceCandidates: [candidate('ep', {}, episode)] });
    fireEvent.click(document.querySelector('.resource-candidate'));
    const [played, parent, sourceId] = props.onPlay.mock.calls[0];
    expect([played.id, parent.id, sourceId]).toEqual(['other-e0', 'show', 'ms-ep']);
    expect(props.onCloseResourcePicker).toHaveBeenCalled();
  });

  it('says the server has no source once the lookup ended empty, and loading before', () => {
    const { update } = show({ detail: seriesDetail(1), resourcePickerOpen: true, resourceLookupDone: false });
    expect(screen.getByText('正在读取 Emby')).toBeTruthy();
    update({ resourceLookupDone: true });
    expect(screen.queryByText('正在读取 Emby')).toBeNull();
    expect(screen.getByText('当前服务器无资源')).toBeTruthy();
    fireEvent.click(document.querySelector('.resource-picker-backdrop'));
    expect(props.onCloseResourcePicker).toHaveBeenCalledTimes(1);
  });
});

describe('overlays', () => {
  const escape = () => fireEvent.keyDown(document.body, { key: 'Escape' });

  it('Escape closes the episode picker, the manage menu and the resource picker, the newest first', () => {
    const { update } = show({ detail: seriesDetail(13) });
    fireEvent.click(screen.getByTitle('展开选集'));
    escape();
    expect(document.body.querySelector('.episode-group-popover')).toBeNull();

    update({ resourcePickerOpen: true });
    fireEvent.click(screen.getByTitle('管理'));
    escape();
    expect(document.body.querySelector('.detail-progress-menu')).toBeNull();
    expect(props.onCloseResourcePicker).not.toHaveBeenCalled();
    escape();
    expect(props.onCloseResourcePicker).toHaveBeenCalledTimes(1);
  });

  it('a press outside the manage menu closes it; presses on it or its button do not', () => {
    show({ detail: seriesDetail(4) });
    const manage = screen.getByTitle('管理');
    fireEvent.click(manage);
    const menu = () => document.body.querySelector('.detail-progress-menu');
    fireEvent.pointerDown(menu().querySelector('button'));
    fireEvent.pointerDown(manage);
    expect(menu()).not.toBeNull();
    fireEvent.pointerDown(document.querySelector('.detail-hero'));
    expect(menu()).toBeNull();
  });
});

describe('rails', () => {
  it('every rail of the page has its own arrows', () => {
    const people = [1, 2, 3].map((n) => ({ id: `p${n}`, name: `P${n}` }));
    const posters = (prefix) => [1, 2, 3].map((n) => ({ id: `${prefix}${n}`, title: `${prefix}${n}` }));
    const rails = () =>
      [...document.querySelectorAll('[data-rail]:not(.episode-rail)')].map((rail) => {
        rail.scrollBy = vi.fn();
        return rail;
      });
    const check = (names) => {
      const found = rails();
      expect(found.map((rail) => rail.dataset.rail)).toEqual(names);
      found.forEach((rail) =>
        fireEvent.click(rail.closest('section').querySelector('.rail-controls .small-round:last-child')),
      );
      expect(found.map((rail) => rail.scrollBy.mock.calls)).toEqual(names.map(() => [[{ left: 520, behavior: 'smooth' }]]));
    };
    show({ detail: seriesDetail(3, { cast: people, similar: posters('s'), artImages: ['a1.jpg', 'a2.jpg'] }) });
    check(['seasons', 'cast', 'art', 'similar']);
    cleanup();
    show({
      media: film,
      detail: {
        ...seriesDetail(0),
        media: film,
        episodes: [],
        seasons: [],
        collection: posters('c'),
        similar: posters('s'),
      },
    });
    check(['collection', 'similar']);
  });
});
