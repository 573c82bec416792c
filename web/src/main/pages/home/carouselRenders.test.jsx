// The carousel's ticks inside the real MainApp: the progress moves only
// the active dot's bar, and a turn while another page is shown redraws
// nothing there. The renders of the top bar and of the pages are counted.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render } from '@testing-library/react';
import { installFakeBridge, serverProfile } from '../../../test/fakeBridge.js';
import { settle } from '../../../test/settle.js';
import MainApp from '../../MainApp.jsx';
import { createMainStore } from '../../mainState.js';
import { createCarouselProgress, runCarouselTimer } from './carouselTimer.js';
import { fakeWindowTimers } from '../../../test/fakeTimers.js';

const { renders, counted } = vi.hoisted(() => {
  const counts = { topBar: 0, home: 0, settings: 0 };
  return {
    renders: counts,
    counted: (name) => async (importOriginal) => {
      const { default: Component } = await importOriginal();
      return {
        default: (props) => {
          counts[name] += 1;
          return Component(props);
        },
      };
    },
  };
});
vi.mock('../../TopBar.jsx', counted('topBar'));
vi.mock('../HomeView.jsx', counted('home'));
vi.mock('../SettingsView.jsx', counted('settings'));

globalThis.IS_REACT_ACT_ENVIRONMENT = true;

const media = (id) => ({ id, title: `T ${id}`, mediaType: 'movie', backdrop: `http://img/${id}.jpg`, backdrops: [] });
const carousel = [media('a'), media('b'), media('c')];
const homeAnswer = {
  ok: true,
  message: '',
  data: {
    categories: [],
    continueWatching: [],
    latest: [],
    rows: [],
    carousel,
    trends: [],
    hero: carousel[0],
    tmdbStatus: '',
  },
};

let bridge;
beforeEach(() => {
  fakeWindowTimers({ performance: true });
  bridge = installFakeBridge({
    settings: { servers: [serverProfile()], activeServerId: 'srv-1' },
    handlers: { get_emby_home: () => homeAnswer, get_emby_categories: () => ({ ok: false, message: 'no' }) },
  });
});
afterEach(() => {
  cleanup();
  bridge.uninstall();
  vi.useRealTimers();
});

const heroTitle = (container) => container.querySelector('.hero-copy .title-text').textContent;
const bar = (container) => container.querySelector('.hero-dots .active i').style.transform;

describe('carousel ticks and the window', () => {
  it('moves the active bar every 120 ms without drawing the window again', async () => {
    const { container } = render(<MainApp />);
    await settle();
    expect(heroTitle(container)).toBe('T a');
    const before = { ...renders };
    await settle(1800);
    expect(bar(container)).toBe('scaleX(0.5)');
    await settle(1200);
    expect(bar(container)).toMatch(/^scaleX\(0\.8/);
    expect([renders.topBar - before.topBar, renders.home - before.home]).toEqual([0, 0]);
    // The turn itself shows a new hero, the one render of the home page it
    // needs; the top bar does not draw.
    await settle(600);
    expect(heroTitle(container)).toBe('T b');
    expect(bar(container)).toBe('scaleX(0)');
    expect([renders.topBar - before.topBar, renders.home - before.home]).toEqual([0, 1]);
  });

  it('keeps turning on the settings page without drawing it again', async () => {
    const { container } = render(<MainApp />);
    await settle();
    fireEvent.click(container.querySelector('.settings-button:not(.refresh-button)'));
    await settle(500);
    expect(container.querySelector('.settings-page')).not.toBeNull();
    const before = { ...renders };
    await settle(3600 * 3);
    expect([renders.topBar - before.topBar, renders.settings - before.settings]).toEqual([0, 0]);
  });
});

describe('carousel timer over the store', () => {
  it('turns on any view, restarts on an index or length change, and draws through the progress alone', () => {
    const store = createMainStore();
    const progress = createCarouselProgress();
    const drawn = [];
    progress.subscribe(() => drawn.push(progress.get()));
    store.setState({ view: 'settings', homeData: { ...homeAnswer.data } });
    const stop = runCarouselTimer(store, progress);
    vi.advanceTimersByTime(3600 * 2 + 1800);
    expect(store.getState().carouselIndex).toBe(2);
    expect(progress.get()).toBeCloseTo(0.5, 1);
    // A dot click: from 0 again at once.
    store.setState({ carouselIndex: 0 });
    expect(progress.get()).toBe(0);
    vi.advanceTimersByTime(3600);
    expect(store.getState().carouselIndex).toBe(1);
    expect(drawn.length).toBeGreaterThan(80);
    // A carousel of one: no timer.
    store.setState({ homeData: { ...homeAnswer.data, carousel: [carousel[0]] } });
    expect(vi.getTimerCount()).toBe(0);
    stop();
  });
});
