import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render } from '@testing-library/react';
import {
  CategoryCard,
  CollapsibleOverview,
  ContinueCard,
  MetaRow,
  PosterCard,
  RailArrow,
  SkeletonCards,
  TitleLogo,
  cardMenuPosition,
  continueLine,
  overviewPopoverPosition,
  posterMetaLine,
  trendCardPosition,
} from './index.js';

const media = (overrides = {}) => ({
  id: 'm1',
  title: 'Arrival',
  seriesTitle: '',
  episodeTitle: '',
  overview: 'Linguists meet visitors.',
  year: 2016,
  rating: 'PG-13',
  score: 7.94,
  genres: ['Drama', 'Sci-Fi', 'Mystery', 'Thriller'],
  mediaType: 'movie',
  poster: 'http://img/p.jpg',
  backdrop: 'http://img/b.jpg',
  backdrops: [],
  titleLogo: '',
  progress: 0.42,
  resumeLabel: '',
  seasonNumber: 0,
  episodeNumber: 0,
  seasonCount: 0,
  episodeCount: 0,
  itemCount: 0,
  ...overrides,
});

afterEach(cleanup);

describe('text lines', () => {
  it.each([
    ['a film shows its year', media(), '2016'],
    ['a film without a year shows nothing', media({ year: 0 }), ''],
    [
      'a series with seasons and items',
      media({ mediaType: 'tv', year: 2019, seasonCount: 3, itemCount: 30 }),
      '2019 - 3季/30集',
    ],
    [
      'a series prefers its episode count',
      media({ mediaType: 'tv', seasonCount: 2, episodeCount: 16, itemCount: 99 }),
      '2016 - 2季/16集',
    ],
    ['a series without counts', media({ mediaType: 'tv' }), '2016'],
  ])('poster: %s', (_name, item, line) => {
    expect(posterMetaLine(item)).toBe(line);
  });

  it.each([
    [
      'a next episode',
      media({ mediaType: 'episode', resumeLabel: '下一集', seasonNumber: 2, episodeNumber: 5, episodeTitle: 'Hello' }),
      '下一集 - S2E5 - Hello',
    ],
    ['an episode without numbers or title', media({ mediaType: 'episode' }), 'S1E1'],
    ['a film shows its genres', media({ genres: ['Drama', 'War'] }), 'Drama / War'],
  ])('continue: %s', (_name, item, line) => {
    expect(continueLine(item)).toBe(line);
  });
});

describe('placement', () => {
  it.each([
    [
      'the first trend tile on a 1400 px window',
      { left: 120, top: 300, width: 200, height: 110 },
      1400,
      { left: 116 + 168, top: 355 },
    ],
    [
      'a tile near the right edge',
      { left: 1300, top: 0, width: 200, height: 100 },
      1400,
      { left: 1400 - 28 - 168, top: 50 },
    ],
    [
      'a wide window caps the card at 420 px',
      { left: 1000, top: 0, width: 200, height: 100 },
      2400,
      { left: 1100, top: 50 },
    ],
  ])('trend card: %s', (_name, rect, width, expected) => {
    expect(trendCardPosition(rect, width)).toEqual(expected);
  });

  it('keeps menus and popovers inside the window', () => {
    expect(cardMenuPosition({ right: 1390, top: 60 }, 1400)).toEqual({ left: 1244, top: 12 });
    expect(cardMenuPosition({ right: 500, top: 600 }, 1400)).toEqual({ left: 362, top: 468 });
    expect(overviewPopoverPosition({ left: 1200, bottom: 880 }, 1400, 900)).toEqual({ left: 792, top: 680 });
    expect(overviewPopoverPosition({ left: 10, bottom: 100 }, 300, 900)).toEqual({ left: 48, top: 112 });
  });
});

describe('poster and category cards', () => {
  it('open their item; a series poster shows its counts and the art image', () => {
    const onOpenDetail = vi.fn();
    const item = media({
      mediaType: 'tv',
      seasonCount: 3,
      itemCount: 30,
      backdrops: ['http://img/p.jpg', 'http://img/art.jpg'],
    });
    const view = render(<PosterCard media={item} onOpenDetail={onOpenDetail} />);
    const card = view.container.querySelector('.poster-card');
    expect(card.className).toBe('poster-card has-art');
    expect(view.container.querySelector('.poster-art-img').getAttribute('src')).toBe('http://img/art.jpg');
    expect(view.container.querySelector('.poster-score').textContent).toBe('7.9');
    expect(view.container.querySelector('.poster-meta-line').textContent).toBe('2016 - 3季/30集');
    fireEvent.click(card);
    expect(onOpenDetail).toHaveBeenCalledWith(item);

    const onClick = vi.fn();
    const category = { id: 'c1', name: 'Films', image: '' };
    const tile = render(<CategoryCard category={category} onClick={onClick} />);
    expect(tile.container.querySelector('img')).toBeNull();
    fireEvent.click(tile.container.querySelector('.category-item'));
    expect(onClick).toHaveBeenCalledWith(category);
  });

  it('a poster without score or art shows neither', () => {
    const view = render(<PosterCard media={media({ score: 0, backdrop: 'http://img/p.jpg' })} compact />);
    expect(view.container.querySelector('.poster-card').className).toBe('poster-card compact');
    expect(view.container.querySelector('.poster-score')).toBeNull();
  });
});

describe('continue card', () => {
  const handlers = () => ({
    onOpenDetail: vi.fn(),
    onPlay: vi.fn(),
    onFavorite: vi.fn(),
    onAddToWatchlist: vi.fn(),
    onClearResume: vi.fn(),
  });

  it('plays from the thumbnail and opens from the text', () => {
    const h = handlers();
    const item = media();
    const view = render(<ContinueCard media={item} {...h} />);
    expect(view.container.querySelector('.progress-track span').style.width).toBe('42%');
    fireEvent.click(view.container.querySelector('.thumb-button'));
    fireEvent.click(view.container.querySelector('.card-text'));
    expect(h.onPlay).toHaveBeenCalledWith(item);
    expect(h.onOpenDetail).toHaveBeenCalledWith(item);
  });

  it.each([
    ['详情', 'onOpenDetail'],
    ['收藏', 'onFavorite'],
    ['加入待看', 'onAddToWatchlist'],
    ['移除记录', 'onClearResume'],
  ])('the menu entry %s closes the menu and calls %s', (label, handler) => {
    const h = handlers();
    const item = media({ mediaType: 'episode', resumeLabel: '下一集' });
    const view = render(<ContinueCard media={item} {...h} />);
    expect(view.container.querySelector('.resume-label').textContent).toBe('下一集');
    expect(view.container.querySelector('.progress-track')).toBeNull();
    fireEvent.click(view.container.querySelector('.inline-more'));
    expect(h.onPlay).not.toHaveBeenCalled();
    const menu = document.body.querySelector('.card-menu');
    const entry = [...menu.querySelectorAll('button')].find((button) => button.textContent === label);
    fireEvent.click(entry);
    expect(h[handler]).toHaveBeenCalledWith(item);
    expect(document.body.querySelector('.card-menu')).toBeNull();
    Object.entries(h)
      .filter(([name]) => name !== handler)
      .forEach(([, fn]) => expect(fn).not.toHaveBeenCalled());
  });

  it('Enter and Space on the more control toggle the menu without playing', () => {
    const h = handlers();
    const view = render(<ContinueCard media={media()} {...h} />);
    const more = view.container.querySelector('.inline-more');
    fireEvent.keyDown(more, { key: 'Enter' });
    expect(document.body.querySelector('.card-menu')).not.toBeNull();
    fireEvent.keyDown(more, { key: ' ' });
    expect(document.body.querySelector('.card-menu')).toBeNull();
    expect(h.onPlay).not.toHaveBeenCalled();
  });
});

describe('small components', () => {
  it('TitleLogo falls back to the title on a load error and shows the next logo again', () => {
    const view = render(<TitleLogo media={media({ titleLogo: 'http://img/logo.png' })} size="large" />);
    const logo = view.container.querySelector('img.title-logo.large');
    expect(logo.getAttribute('alt')).toBe('Arrival');
    fireEvent.error(logo);
    expect(view.container.querySelector('h1.title-text.large').textContent).toBe('Arrival');
    view.rerender(<TitleLogo media={media({ id: 'm2', title: 'Dune', titleLogo: 'http://img/dune.png' })} size="large" />);
    expect(view.container.querySelector('img.title-logo').getAttribute('src')).toBe('http://img/dune.png');
    view.rerender(<TitleLogo media={media({ titleLogo: '' })} size="small" />);
    expect(view.container.querySelector('h1.title-text.small')).not.toBeNull();
  });

  it('MetaRow shows year, rating, three genres and the score', () => {
    const view = render(<MetaRow media={media()} />);
    const texts = [...view.container.querySelector('.meta-row').children].map((element) => element.textContent);
    expect(texts).toEqual(['2016', 'PG-13', 'Drama', 'Sci-Fi', 'Mystery', '7.9']);
    const bare = render(<MetaRow media={media({ year: 0, rating: '', score: 0, genres: [] })} />);
    expect(bare.container.querySelector('.meta-row').textContent).toBe('');
  });

  it('SkeletonCards draws the count of blocks', () => {
    const view = render(<SkeletonCards count={4} />);
    expect(view.container.querySelectorAll('.skeleton-card')).toHaveLength(4);
  });

  it('RailArrow scrolls its target rail unless disabled or given a handler', () => {
    const view = render(
      <div>
        <div data-rail="category" />
        <RailArrow icon="left" target="category" />
        <RailArrow icon="right" target="category" />
        <RailArrow icon="right" target="category" disabled />
      </div>,
    );
    const rail = view.container.querySelector('[data-rail]');
    rail.scrollBy = vi.fn();
    const [left, right, off] = view.container.querySelectorAll('button');
    fireEvent.click(left);
    fireEvent.click(right);
    fireEvent.click(off);
    expect(rail.scrollBy.mock.calls).toEqual([[{ left: -520, behavior: 'smooth' }], [{ left: 520, behavior: 'smooth' }]]);
    const onClick = vi.fn();
    const own = render(<RailArrow icon="right" target="category" onClick={onClick} />);
    fireEvent.click(own.container.querySelector('button'));
    expect(onClick).toHaveBeenCalledTimes(1);
    expect(rail.scrollBy).toHaveBeenCalledTimes(2);
  });
});

describe('collapsible overview', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('renders nothing for an empty text, collapsed or not', () => {
    expect(render(<CollapsibleOverview title="T" text="" collapsed />).container.innerHTML).toBe('');
    expect(render(<CollapsibleOverview title="T" text="" />).container.innerHTML).toBe('');
  });

  it('shows the text inline with the title framed by hyphens', () => {
    const view = render(<CollapsibleOverview title="Arrival" text="Linguists." collapsed={false} />);
    expect(view.container.querySelector('.overview-inline').textContent).toBe('-Arrival- Linguists.');
  });

  it('opens the floating popover on hover and closes it 120 ms after leaving', () => {
    const view = render(<CollapsibleOverview title="Arrival" text="Linguists." collapsed />);
    const wrapper = view.container.querySelector('.overview-action');
    fireEvent.pointerEnter(wrapper);
    const popover = document.body.querySelector('.overview-popover.overview-popover-floating.is-open');
    expect(popover.textContent).toBe('-Arrival- Linguists.');
    expect(popover.parentElement).toBe(document.body);
    expect(wrapper.className).toBe('overview-action is-open');
    fireEvent.pointerLeave(wrapper);
    act(() => vi.advanceTimersByTime(119));
    expect(document.body.querySelector('.overview-popover')).not.toBeNull();
    act(() => vi.advanceTimersByTime(1));
    expect(document.body.querySelector('.overview-popover')).toBeNull();
    const button = view.container.querySelector('.overview-info-button');
    fireEvent.click(button);
    expect(document.body.querySelector('.overview-popover')).not.toBeNull();
    fireEvent.click(button);
    expect(document.body.querySelector('.overview-popover')).toBeNull();
    fireEvent.click(button);
    fireEvent.blur(button);
    act(() => vi.advanceTimersByTime(140));
    expect(document.body.querySelector('.overview-popover')).toBeNull();
  });
});
