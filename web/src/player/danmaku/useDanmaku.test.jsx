import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useRef } from 'react';
import { installFakeAnimations } from '../../test/fakeAnimations.js';
import { installFakeBridge } from '../../test/fakeBridge.js';
import { uiTexts } from '../../texts.js';
import DanmakuPanel from '../panels/DanmakuPanel.jsx';
import { useDanmaku } from './useDanmaku.js';

// The player's side of the slot, reduced to what the hook reads.
function Host({ media, playerSettings, status, resizing = false }) {
  const layerRef = useRef(null);
  const statusRef = useRef(status);
  statusRef.current = status;
  const polledAtRef = useRef(0);
  const danmaku = useDanmaku({
    layerRef,
    media,
    parentMedia: null,
    playerSettings,
    status,
    statusRef,
    polledAtRef,
    paused: Boolean(status.pause),
    resizing,
    switching: false,
    savePatch: () => {},
  });
  return (
    <div className="player-shell">
      <div className="danmaku-layer" aria-hidden="true" ref={layerRef} data-testid="layer" />
      <DanmakuPanel open danmaku={danmaku} title="山海" episodeLine="S1E2 - 归途" />
    </div>
  );
}

const media = { id: 'ep-2', mediaType: 'episode', title: '归途', seriesTitle: '山海' };
const settings = { danmakuEnabled: true, danmakuApiUrl: 'https://dm.test/c.json', danmakuFontSize: 20 };
const document3 = JSON.stringify([
  [1, 1, 0, '<img src=x onerror=alert(1)>'],
  [1.2, 5, '#00ff00', 'top'],
  [30, 1, 0, 'later'],
]);

let bridge;
let animations;
const layer = () => screen.getByTestId('layer');
// The comments on screen (pooled elements stay in the layer, hidden).
const shown = () => Array.from(layer().querySelectorAll('.danmaku-scroll, .danmaku-top, .danmaku-bottom'));
const advance = (ms) => act(() => vi.advanceTimersByTimeAsync(ms));

beforeEach(() => {
  vi.useFakeTimers();
  animations = installFakeAnimations();
  bridge = installFakeBridge({
    label: 'player',
    handlers: {
      fetch_danmaku: () => ({
        ok: true,
        message: 'Danmaku loaded.',
        data: { content: document3, contentType: 'application/json' },
      }),
    },
  });
});

afterEach(() => {
  cleanup();
  bridge.uninstall();
  animations.uninstall();
  vi.useRealTimers();
});

describe('useDanmaku with its panel', () => {
  it('loads, counts and shows the due comments as text', async () => {
    render(
      <Host media={media} playerSettings={settings} status={{ time: 1, pause: false, playbackRate: 1, duration: 0 }} />,
    );
    await advance(0);
    expect(bridge.callsOf('fetch_danmaku')).toHaveLength(1);
    expect(bridge.callsOf('fetch_danmaku')[0].media.id).toBe('ep-2');
    expect(screen.getByText(`${uiTexts.player.danmakuCount} 3`)).toBeTruthy();
    expect(document.querySelector('.danmaku-panel-title').textContent).toBe('山海  S1E2 - 归途');
    await advance(60);
    const items = shown();
    expect(items.map((el) => el.textContent)).toEqual(['<img src=x onerror=alert(1)>', 'top']);
    expect(layer().querySelector('img')).toBeNull();
    expect(items[0].style.fontSize).toBe('20px');
  });

  it('shows the reading text while the fetch is in flight and the status after two failures', async () => {
    const held = bridge.hold('fetch_danmaku');
    render(<Host media={media} playerSettings={settings} status={{ time: 0 }} />);
    await advance(0);
    expect(screen.getByText(uiTexts.player.loadingDanmaku)).toBeTruthy();
    held.release(0, { ok: false, message: 'Danmaku request failed: refused' });
    await advance(240);
    held.release(1, { ok: false, message: 'Danmaku request failed: refused' });
    await advance(0);
    expect(screen.getByText('Danmaku request failed: refused').className).toBe('danmaku-status');
    expect(screen.getByText(`${uiTexts.player.danmakuCount} 0`)).toBeTruthy();
  });

  it('fetches nothing when disabled or without a template or media', async () => {
    const { rerender } = render(
      <Host media={media} playerSettings={{ ...settings, danmakuEnabled: false }} status={{ time: 0 }} />,
    );
    rerender(<Host media={media} playerSettings={{ ...settings, danmakuApiUrl: '  ' }} status={{ time: 0 }} />);
    rerender(<Host media={null} playerSettings={settings} status={{ time: 0 }} />);
    await advance(0);
    expect(bridge.callsOf('fetch_danmaku')).toHaveLength(0);
  });

  it('panel changes hold for this window without saving; turning it off clears the layer', async () => {
    render(<Host media={media} playerSettings={settings} status={{ time: 1, pause: false }} />);
    await advance(0);
    await advance(60);
    expect(shown()).toHaveLength(2);
    fireEvent.change(screen.getByLabelText(uiTexts.player.area), { target: { value: '0.25' } });
    expect(layer().style.height).toBe('25%');
    fireEvent.click(screen.getByText(uiTexts.player.enableDanmaku));
    expect(shown()).toHaveLength(0);
    expect(bridge.callsOf('save_settings')).toHaveLength(0);
  });

  it('new settings values replace the window options; the same values do not', async () => {
    const status = { time: 0 };
    const { rerender } = render(<Host media={media} playerSettings={settings} status={status} />);
    await advance(0);
    fireEvent.change(screen.getByLabelText(uiTexts.player.opacity), { target: { value: '0.3' } });
    rerender(<Host media={media} playerSettings={{ ...settings }} status={status} />);
    expect(layer().style.opacity).toBe('0.3');
    rerender(<Host media={media} playerSettings={{ ...settings, danmakuOpacity: 0.7 }} status={status} />);
    expect(layer().style.opacity).toBe('0.7');
  });

  it('the reload button fetches again', async () => {
    render(<Host media={media} playerSettings={settings} status={{ time: 0 }} />);
    await advance(0);
    fireEvent.click(document.querySelector('.danmaku-reload'));
    await advance(0);
    expect(bridge.callsOf('fetch_danmaku')).toHaveLength(2);
  });

  it('the end of a resize re-seeks to the polled position', async () => {
    const { rerender } = render(<Host media={media} playerSettings={settings} status={{ time: 1 }} />);
    await advance(0);
    await advance(60);
    expect(shown()).toHaveLength(2);
    rerender(<Host media={media} playerSettings={settings} status={{ time: 30 }} resizing />);
    await advance(500);
    expect(shown().map((el) => el.textContent)).not.toContain('later');
    rerender(<Host media={media} playerSettings={settings} status={{ time: 30 }} />);
    await advance(60);
    expect(shown().map((el) => el.textContent)).toContain('later');
  });

  it('the comments on screen stop as soon as the player pauses', async () => {
    const { rerender } = render(<Host media={media} playerSettings={settings} status={{ time: 1, pause: false }} />);
    await advance(0);
    await advance(60);
    expect(animations.made.map((a) => a.playState)).toEqual(['running', 'running']);
    rerender(<Host media={media} playerSettings={settings} status={{ time: 1, pause: true }} />);
    expect(animations.made.map((a) => a.playState)).toEqual(['paused', 'paused']);
  });
});

describe('DanmakuPanel', () => {
  const danmaku = (overrides = {}) => ({
    options: {
      enabled: false,
      opacity: 0.85,
      fontSize: 26,
      speed: 1,
      area: 0.5,
      offset: 0,
      blockTop: true,
      blockBottom: false,
      blockScroll: false,
    },
    setOption: vi.fn(),
    statusText: '',
    loading: false,
    count: 12,
    reload: vi.fn(),
    ...overrides,
  });

  it.each([
    [uiTexts.player.opacity, '0.1', '1', '0.05', '0.85'],
    [uiTexts.player.size, '16', '48', '1', '26'],
    [uiTexts.player.speed, '0.5', '2', '0.1', '1'],
    [uiTexts.player.area, '0.125', '1', '0.125', '0.5'],
    [uiTexts.player.offset, '-10', '10', '0.5', '0'],
  ])('the %s range runs %s..%s by %s', (label, min, max, step, value) => {
    render(<DanmakuPanel open danmaku={danmaku()} title="电影" episodeLine="" />);
    const input = screen.getByLabelText(label);
    expect([input.min, input.max, input.step, input.value]).toEqual([min, max, step, value]);
  });

  it('each control replaces one option; the footer shows the title alone for a movie', () => {
    const state = danmaku();
    const { container } = render(<DanmakuPanel open={false} danmaku={state} title="电影" episodeLine="" />);
    expect(container.firstChild.className).toBe('player-panel danmaku-popover');
    expect(container.querySelector('.danmaku-status')).toBeNull();
    fireEvent.change(screen.getByLabelText(uiTexts.player.offset), { target: { value: '-2.5' } });
    fireEvent.click(screen.getByText(uiTexts.player.blockTop));
    expect(state.setOption.mock.calls).toEqual([
      ['offset', -2.5],
      ['blockTop', false],
    ]);
    expect(container.querySelector('.danmaku-panel-title').textContent).toBe('电影');
    expect(screen.getByText(`${uiTexts.player.danmakuCount} 12`)).toBeTruthy();
  });
});
