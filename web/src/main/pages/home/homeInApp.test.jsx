// The home page inside the real MainApp: the carousel timer and the wheel
// rule run by MainApp, the lazily filled rows, and the empty home page.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act } from 'react';
import { cleanup, fireEvent, render } from '@testing-library/react';
import { installFakeBridge, serverProfile } from '../../../test/fakeBridge.js';
import { settle } from '../../../test/settle.js';
import MainApp from '../../MainApp.jsx';
import { fakeWindowTimers } from '../../../test/fakeTimers.js';

globalThis.IS_REACT_ACT_ENVIRONMENT = true;

const media = (id, extra = {}) => ({
  id,
  title: `T ${id}`,
  mediaType: 'movie',
  backdrop: `http://img/${id}.jpg`,
  backdrops: [],
  ...extra,
});
const home = (carousel, extra = {}) => ({
  ok: true,
  message: '',
  data: {
    categories: [
      { id: 'c1', name: 'Films', type: 'movies', image: '' },
      { id: 'c2', name: 'Series', type: 'tvshows', image: '' },
    ],
    continueWatching: [],
    latest: [],
    rows: [],
    carousel,
    trends: [],
    hero: carousel[0] || null,
    tmdbStatus: '',
    ...extra,
  },
});

let bridge;
beforeEach(() => {
  fakeWindowTimers({ performance: true });
});
afterEach(() => {
  cleanup();
  bridge.uninstall();
  vi.useRealTimers();
});

function start(answer, handlers = {}) {
  bridge = installFakeBridge({
    settings: { servers: [serverProfile()], activeServerId: 'srv-1' },
    handlers: {
      get_emby_home: () => answer,
      get_emby_categories: () => ({ ok: false, message: 'no' }),
      get_emby_library_items: ({ parentId }) => ({
        ok: true,
        message: '',
        data: { items: [media(`${parentId}-1`)], total: 1 },
      }),
      ...handlers,
    },
  });
  return render(<MainApp />);
}

const heroTitle = (container) => container.querySelector('.hero-copy .title-text').textContent;
const stack = (container) => container.querySelector('.home-stack').style.transform;
const wheel = async (deltaY, target = document.querySelector('.hero-copy')) => {
  await act(async () => {
    target.dispatchEvent(new WheelEvent('wheel', { deltaY, bubbles: true }));
  });
};

describe('home page in the main window', () => {
  it('turns the carousel every 3.6 s and restarts from a dot click', async () => {
    const { container } = start(home([media('a'), media('b'), media('c')]));
    await settle();
    expect(heroTitle(container)).toBe('T a');
    await settle(3600);
    expect(heroTitle(container)).toBe('T b');
    await settle(1800);
    fireEvent.click(container.querySelectorAll('.hero-dots button')[0]);
    expect(heroTitle(container)).toBe('T a');
    expect(container.querySelector('.hero-dots .active i').style.transform).toBe('scaleX(0)');
    await settle(3500);
    expect(heroTitle(container)).toBe('T a');
    await settle(100);
    expect(heroTitle(container)).toBe('T b');
  });

  // Built once and kept: under another page the home page is out of reach
  // and still while the carousel turns on, and back in view it shows the
  // home as loaded again, with its entrance, as a new build would.
  it('keeps the home page hidden and still under another page and replays its entrance on return', async () => {
    const { container } = start(home([media('a'), media('b'), media('c')]));
    await settle();
    const keeper = container.querySelector('.home-keeper');
    const backdrop = container.querySelector('.zone-backdrop');
    expect(keeper.className).toBe('home-keeper');
    fireEvent.click(container.querySelector('.settings-button[title="设置"]'));
    await settle(200);
    expect(container.querySelector('.home-keeper')).toBe(keeper);
    expect(keeper.className).toBe('home-keeper is-kept');
    expect(keeper.hasAttribute('inert')).toBe(true);
    expect(keeper.getAttribute('aria-hidden')).toBe('true');
    expect(container.querySelector('.zone-backdrop')).toBe(backdrop);
    await settle(3600);
    expect(heroTitle(container)).toBe('T a');
    expect(container.querySelector('.hero-dots .active i').style.transform).toBe('scaleX(0)');
    await settle(1800);
    expect(container.querySelector('.hero-dots .active i').style.transform).toBe('scaleX(0)');

    fireEvent.click(container.querySelector('.side-nav [title="轮播"]'));
    await settle(200);
    expect(keeper.className).toBe('home-keeper');
    expect(keeper.hasAttribute('inert')).toBe(false);
    expect(keeper.hasAttribute('aria-hidden')).toBe(false);
    expect(bridge.callsOf('get_emby_home')).toHaveLength(2);
    expect(heroTitle(container)).toBe('T a');
    expect(container.querySelector('.zone-backdrop')).not.toBe(backdrop);
    await settle(360);
    expect(container.querySelector('.hero-dots .active i').style.transform).not.toBe('scaleX(0)');
  });

  it('keeps one hero without a timer', async () => {
    const { container } = start(home([media('solo')]));
    await settle();
    await settle(20000);
    expect(heroTitle(container)).toBe('T solo');
    expect(container.querySelectorAll('.hero-dots button')).toHaveLength(1);
  });

  it('moves between zones with the wheel and the cooldown; the continue rail keeps its wheel', async () => {
    const { container } = start(home([media('a')]));
    await settle();
    expect(stack(container)).toBe('translateY(0vh)');
    await wheel(60);
    await wheel(60);
    expect(stack(container)).toBe('translateY(0vh)');
    await wheel(60);
    expect(stack(container)).toBe('translateY(-100vh)');
    expect(container.querySelector('.side-nav [title="分类"]').classList.contains('active')).toBe(true);
    await wheel(400);
    expect(stack(container)).toBe('translateY(-100vh)');
    await settle(620);
    await wheel(-200, container.querySelector('.continue-rail'));
    expect(stack(container)).toBe('translateY(-100vh)');
    await wheel(200);
    expect(stack(container)).toBe('translateY(-200vh)');
    // The zone buttons choose zones too; the wheel rule starts from there.
    fireEvent.click(container.querySelector('.side-nav [title="分类"]'));
    await settle(200);
    expect(stack(container)).toBe('translateY(-100vh)');
  });

  it('fills the library rows without scrolling, each category asked once', async () => {
    const { container } = start(home([media('a')]));
    await settle();
    await settle(2000);
    const rows = [...container.querySelectorAll('.library-row')];
    expect(rows.map((row) => row.querySelector('h2').textContent)).toEqual(['Films >', 'Series >']);
    expect(rows.map((row) => row.querySelectorAll('.poster-card').length)).toEqual([1, 1]);
    const asked = bridge.callsOf('get_emby_library_items').map((payload) => payload.parentId);
    expect(asked.sort()).toEqual(['c1', 'c2']);
  });

  it('shows the empty home page of a server without anything to show', async () => {
    const { container } = start({ ok: true, message: '', data: { ...home([]).data, hero: null } });
    await settle();
    const panel = container.querySelector('.empty-home .empty-panel');
    expect(panel.querySelector('h1').textContent).toBe('连接 Emby 后显示媒体库');
    expect(panel.querySelector('p')).toBeNull();
    fireEvent.click(panel.querySelector('.pill-button'));
    await settle(200);
    expect(container.querySelector('.server-switch').classList.contains('active')).toBe(true);
  });

  // A connected server that does not answer is no missing server: the
  // failure stays on the page after its toast has gone, and a click tries
  // again.
  it.each([
    ['an error answer', () => ({ ok: false, message: 'Emby request failed: 401' }), 'Emby request failed: 401'],
    ['a time-out', () => Promise.reject('Emby request timed out.'), 'Emby request timed out.'],
    ['a rejection without text', () => Promise.reject(''), ''],
  ])('shows the failure of the active server after %s and tries again', async (_name, failing, message) => {
    const { container } = start(null, { get_emby_home: failing });
    await settle();
    await settle(2300);
    expect(container.querySelector('.global-toast')).toBeNull();
    const panel = container.querySelector('.empty-home .empty-panel.home-failure');
    expect(panel.querySelector('h1').textContent).toBe('读取 Emby 失败');
    expect(panel.querySelector('p') ? panel.querySelector('p').textContent : '').toBe(message);
    expect(container.textContent).not.toContain('连接 Emby 后显示媒体库');
    const [retry, servers] = panel.querySelectorAll('.pill-button');
    expect([retry.textContent, servers.textContent]).toEqual(['重试', '服务器']);

    const held = bridge.hold('get_emby_home');
    fireEvent.click(retry);
    await settle();
    expect(container.querySelector('.empty-home.loading-home')).not.toBeNull();
    held.release(0, home([media('a')]));
    await settle();
    expect(heroTitle(container)).toBe('T a');
  });

  it('offers the servers page from the failure', async () => {
    const { container } = start({ ok: false, message: 'Emby request failed: 500' });
    await settle();
    fireEvent.click(container.querySelectorAll('.home-failure .pill-button')[1]);
    await settle(200);
    expect(container.querySelector('.server-switch').classList.contains('active')).toBe(true);
  });

  it('shows the loading mark while the home page loads', async () => {
    const { container } = start(home([media('a')]), {});
    const held = bridge.hold('get_emby_home');
    await settle();
    expect(container.querySelector('.empty-home.loading-home .loading-logo svg')).not.toBeNull();
    held.release(0, home([media('a')]));
    await settle();
    expect(container.querySelector('.home-viewport')).not.toBeNull();
  });
});
