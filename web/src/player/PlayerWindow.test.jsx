import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import PlayerWindow from './PlayerWindow.jsx';
import { installFakeBridge } from '../test/fakeBridge.js';
import { createMpvSimulator } from '../test/mpvSimulator.js';
import { episodeOf, payloadOf } from '../test/playerPayloads.js';

// The seek bar draws with every render of the page, so its renders count
// those.
const renders = vi.hoisted(() => ({ seekBar: 0 }));
vi.mock('./SeekBar.jsx', async (importOriginal) => {
  const { default: SeekBar } = await importOriginal();
  return {
    default: (props) => {
      renders.seekBar += 1;
      return SeekBar(props);
    },
  };
});

let bridge;
afterEach(() => {
  cleanup();
  // Each window of the program has its own session storage.
  window.sessionStorage.clear();
  if (bridge) bridge.uninstall();
  bridge = null;
  vi.useRealTimers();
});

// Mounts the page with the simulator behind player_mpv_control. The
// switch handler loads the target into the simulator, as the host's
// loadfile does, unless a test overrides it.
async function mount({ payload = payloadOf(), mpv = createMpvSimulator(), handlers = {} } = {}) {
  vi.useFakeTimers();
  const state = { payload };
  bridge = installFakeBridge({
    label: 'player',
    handlers: {
      ...mpv.handlers(),
      player_get_payload: () => state.payload,
      player_switch_media: (sent) => {
        mpv.load(sent.media.id);
        state.payload = { ...state.payload, media: sent.media, playerSettings: sent.playerSettings };
        return { ok: true, message: 'Player media switched.', data: state.payload };
      },
      ...handlers,
    },
  });
  const view = render(<PlayerWindow />);
  await advance(0);
  return { ...view, mpv, state, shell: view.container.querySelector('.player-shell') };
}

async function advance(ms) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

const states = () => bridge.callsOf('player_mpv_control').filter((p) => p.action === 'state').length;
const saves = () => bridge.callsOf('save_settings');
const reports = (kind) => bridge.callsOf('report_playback').filter((r) => r.kind === kind);
const q = (selector) => document.querySelector(selector);
const button = (title) => document.querySelector(`button[title="${title}"]`);

describe('polling', () => {
  it('polls once a second, every 1.8 s while resizing, and refetches the payload when the pace changes', async () => {
    await mount();
    const first = states();
    await advance(3000);
    expect(states() - first).toBe(3);

    act(() => window.dispatchEvent(new Event('resize')));
    await advance(0);
    expect(q('.player-shell').classList).toContain('is-resizing');
    expect(bridge.callsOf('player_get_payload')).toHaveLength(2);
    const resizingFrom = states();
    await advance(200);
    act(() => window.dispatchEvent(new Event('resize')));
    await advance(200);
    // still resizing: the debounce restarted, no 1 s poll happened
    expect(states()).toBe(resizingFrom);
    await advance(100);
    expect(q('.player-shell').classList).not.toContain('is-resizing');
    expect(bridge.callsOf('player_get_payload')).toHaveLength(3);
  });

  it('a refetched payload keeps the markers and tracks this window set', async () => {
    const { state } = await mount({ mpv: createMpvSimulator({ time: 100 }) });
    fireEvent.click(button('片头片尾'));
    const introInput = q('.marker-popover input');
    fireEvent.change(introInput, { target: { value: '1:30' } });
    fireEvent.blur(introInput);
    await advance(0);
    expect(state.payload.playerSettings.skipMarkers).toEqual({});
    act(() => window.dispatchEvent(new Event('resize')));
    await advance(300);
    expect(bridge.callsOf('player_get_payload')).toHaveLength(3);
    expect(q('.marker-saved-row').textContent).toBe('已保存 片头 1:30 / 片尾 --');
  });

  it('a failed poll shows the default state', async () => {
    const { mpv } = await mount({ mpv: createMpvSimulator({ time: 65 }) });
    await advance(1000);
    expect(q('.time-label').textContent).toBe('1:06 / 25:00');
    mpv.failState = true;
    await advance(1000);
    expect(q('.time-label').textContent).toBe('0:00 / 0:00');
  });
  it('keeps its key and resize listeners across polls', async () => {
    const added = vi.spyOn(window, 'addEventListener');
    const removed = vi.spyOn(window, 'removeEventListener');
    const { mpv } = await mount();
    await advance(1000);
    const count = (spy) => spy.mock.calls.filter(([type]) => ['keydown', 'keyup', 'resize'].includes(type)).length;
    const [addedBefore, removedBefore] = [count(added), count(removed)];
    expect(addedBefore).toBeGreaterThanOrEqual(3);
    const polled = states();
    // Playing, so every poll brings a new position and a new render.
    await advance(5000);
    expect(states() - polled).toBe(5);
    expect(mpv.status().time).toBeGreaterThan(4);
    expect([count(added) - addedBefore, count(removed) - removedBefore]).toEqual([0, 0]);
  });

  it('does not draw itself again for polls that answer what it shows', async () => {
    const mpv = createMpvSimulator({ pause: true, time: 30 });
    await mount({ mpv });
    await advance(1000);
    const before = renders.seekBar;
    const polled = states();
    await advance(5000);
    expect(states() - polled).toBe(5);
    expect(renders.seekBar - before).toBe(0);
    // A change still shows at the next poll.
    mpv.handlers().player_mpv_control({ action: 'set', name: 'pause', value: false });
    await advance(1000);
    expect(renders.seekBar - before).toBeGreaterThan(0);
  });
});

describe('seek bar', () => {
  it('a drag shows its position and seeks on release, refreshing 220 ms later', async () => {
    const { mpv } = await mount({ mpv: createMpvSimulator({ duration: 1000 }) });
    await advance(1000);
    const bar = q('.player-progress');
    bar.getBoundingClientRect = () => ({ left: 0, width: 500, top: 0, height: 6, right: 500, bottom: 6 });
    fireEvent.pointerDown(bar, { clientX: 100 });
    fireEvent.pointerMove(bar, { clientX: 250 });
    expect(bar.classList).toContain('is-dragging');
    expect(q('.player-progress-played').style.width).toBe('50%');
    fireEvent.pointerUp(bar, { clientX: 300 });
    await advance(0);
    expect(mpv.commands('seek')).toEqual([[60, 'absolute-percent']]);
    expect(q('.time-label').textContent).toBe('10:00 / 16:40');
    const before = states();
    await advance(220);
    expect(states()).toBe(before + 1);
  });

  it('shows buffer segments and marker nodes with their tooltips', async () => {
    await mount({
      payload: payloadOf({ settings: { skipMarkers: { 'series:show:season:1': { intro: 90, outroFromEnd: 120 } } } }),
    });
    await advance(1000);
    expect(document.querySelectorAll('.buffer-segment')).toHaveLength(1);
    expect([...document.querySelectorAll('.skip-marker-node')].map((n) => n.title)).toEqual(['片头 1:30', '片尾 23:00']);
  });
});

describe('keyboard', () => {
  const key = (type, k, extra = {}) => act(() => fireEvent[type](window, { key: k, ...extra }));

  it('holding ArrowRight plays at 2x and restores the previous rate on release', async () => {
    const { mpv } = await mount({ mpv: createMpvSimulator({ rate: 1.25 }) });
    await advance(1000);
    key('keyDown', 'ArrowRight');
    key('keyDown', 'ArrowRight', { repeat: true });
    await advance(300);
    expect(q('.speed-hold-pill').classList).toContain('is-open');
    key('keyUp', 'ArrowRight');
    await advance(0);
    expect(mpv.properties('speed')).toEqual([2, 1.25]);
    expect(mpv.commands('seek')).toEqual([]);
    expect(q('.speed-hold-pill').classList).not.toContain('is-open');
  });

  it('a tap seeks 5 s and never touches the speed; typing in an input is ignored', async () => {
    const { mpv } = await mount();
    key('keyDown', 'ArrowRight');
    await advance(200);
    key('keyUp', 'ArrowRight');
    key('keyDown', 'ArrowLeft');
    key('keyUp', 'ArrowLeft');
    const input = q('.marker-popover input');
    act(() => fireEvent.keyDown(input, { key: 'ArrowLeft' }));
    act(() => fireEvent.keyUp(input, { key: 'ArrowLeft' }));
    await advance(100);
    expect(mpv.commands('seek')).toEqual([
      [5, 'relative'],
      [-5, 'relative'],
    ]);
    expect(mpv.properties('speed')).toEqual([]);
  });

  it('Escape leaves full screen', async () => {
    await mount();
    key('keyDown', 'Escape');
    await advance(0);
    expect(bridge.callsOf('player_window_control')).toEqual([{ action: 'exitFullscreen' }]);
  });
});

describe('controls and drawers', () => {
  it('wake on movement after the grace, hide after 1.9 s unless a popover is open', async () => {
    const { shell } = await mount({ mpv: createMpvSimulator({ duration: 0, tracks: [] }) });
    fireEvent.mouseMove(shell);
    expect(shell.classList).not.toContain('is-awake');
    await advance(900);
    fireEvent.mouseMove(shell);
    expect(shell.classList).toContain('is-awake');
    await advance(1900);
    expect(shell.classList).not.toContain('is-awake');
    fireEvent.mouseMove(shell);
    fireEvent.click(button('倍速') || button('速度'));
    await advance(2500);
    expect(shell.classList).toContain('is-awake');
  });

  it('raises the subtitles above the bottom bar while the controls are awake, and back when they hide', async () => {
    const { shell } = await mount();
    await advance(1000);
    const bar = q('.player-bottombar');
    Object.defineProperty(bar, 'offsetHeight', { configurable: true, value: 112 });
    const margins = () =>
      bridge
        .callsOf('player_mpv_control')
        .filter((p) => p.action === 'set' && p.name === 'sub-margin-y')
        .map((p) => p.value);
    expect(margins()).toEqual([]);
    fireEvent.mouseMove(shell);
    await advance(0);
    // 120 px of a 768 px window, in mpv's 720-high units.
    expect(margins()).toEqual([113]);
    await advance(1900);
    expect(shell.classList).not.toContain('is-awake');
    expect(margins()).toEqual([113, 22]);
  });

  it('a click on the video toggles pause; clicks on controls do not', async () => {
    const { mpv, shell } = await mount();
    fireEvent.click(q('.danmaku-layer'));
    await advance(0);
    fireEvent.click(q('.player-progress'));
    fireEvent.click(q('.player-topbar'));
    await advance(0);
    expect(mpv.commands('cycle')).toEqual([['pause']]);
    expect(shell.classList).toContain('is-paused');
  });

  it('the episode drawer opens on the page of the playing episode and pages through 50', async () => {
    const episodes = Array.from({ length: 50 }, (_, i) => episodeOf(i + 1));
    const { shell } = await mount({ payload: payloadOf({ media: episodes[29], episodes }) });
    await advance(1000);
    fireEvent.mouseMove(shell);
    fireEvent.click(q('.drawer-handle-right'));
    expect(q('.player-drawer-right').classList).toContain('is-open');
    expect(q('.episode-page-controls span').textContent).toBe('2/3');
    expect(q('.episode-list .is-active').textContent).toBe('30Episode 30');
    fireEvent.click(q('.episode-page-controls button:last-child'));
    expect(q('.episode-page-controls span').textContent).toBe('3/3');
    expect(q('.episode-page-controls button:last-child').disabled).toBe(true);
    expect(document.querySelectorAll('.episode-list button')).toHaveLength(2);
  });

  it('without episodes there is no right handle, drawer or next button', async () => {
    const movie = { id: 'm1', mediaType: 'movie', title: 'Film', year: 2020, score: 7.25, overview: 'About.' };
    const { shell } = await mount({ payload: payloadOf({ media: movie, episodes: [] }) });
    await advance(1000);
    fireEvent.mouseMove(shell);
    expect(q('.drawer-handle-left')).not.toBe(null);
    expect(q('.drawer-handle-right')).toBe(null);
    expect(q('.player-drawer-right')).toBe(null);
    expect(button('下一集')).toBe(null);
    expect(q('.drawer-meta').textContent).toBe('2020  7.3');
  });

  it('a title logo that does not load gives way to the title', async () => {
    await mount({ payload: payloadOf({ media: episodeOf(1, { titleLogo: 'http://127.0.0.1:1/logo.png' }) }) });
    fireEvent.error(q('.player-title-logo'));
    expect(q('.player-title-group h1').textContent).toBe('Show');
  });

  it('window buttons send their actions and the pin flips', async () => {
    await mount();
    fireEvent.click(button('Pin'));
    fireEvent.click(button('Minimize'));
    fireEvent.click(button('Maximize'));
    await advance(0);
    expect(bridge.callsOf('player_window_control').map((p) => p.action)).toEqual(['pin', 'minimize', 'maximize']);
    expect(button('Pin').classList).toContain('is-active');
  });
});

describe('panels', () => {
  it('choosing an audio track sets aid, saves the choice and closes the popover', async () => {
    const { mpv } = await mount();
    await advance(1000);
    const rememberedSaves = saves().length;
    fireEvent.click(button('音频'));
    expect(q('.track-popover').classList).toContain('is-open');
    fireEvent.click([...document.querySelectorAll('.track-option')].find((b) => b.textContent.startsWith('Commentary')));
    await advance(0);
    expect(mpv.properties('aid')).toEqual([2]);
    expect(saves()[rememberedSaves]).toEqual({
      lastAudioTrackId: '2',
      lastAudioTrackMediaId: 'ep1',
      lastAudioTrackTitle: 'Commentary',
      lastAudioTrackLang: 'eng',
      lastAudioTrackCodec: 'ac3',
    });
    expect(q('.track-popover').classList).not.toContain('is-open');
  });

  it('subtitles off sets sid "no" and saves it', async () => {
    const { mpv } = await mount();
    await advance(1000);
    fireEvent.click(button('字幕'));
    fireEvent.click(q('.track-option'));
    await advance(0);
    expect(mpv.properties('sid')).toEqual(['no']);
    expect(saves().at(-1)).toEqual({
      lastSubtitleTrackId: 'no',
      lastSubtitleTrackMediaId: 'ep1',
      lastSubtitleTrackTitle: '',
      lastSubtitleTrackLang: '',
      lastSubtitleTrackCodec: '',
    });
  });

  it('subtitle style is sent after 120 ms and saved after 360 ms', async () => {
    const { mpv } = await mount();
    await advance(1000);
    fireEvent.click(button('字幕'));
    fireEvent.click(q('.subtitle-settings-button'));
    const [scale] = document.querySelectorAll('.subtitle-style-panel input');
    const before = saves().length;
    fireEvent.change(scale, { target: { value: '1.2' } });
    await advance(60);
    fireEvent.change(scale, { target: { value: '1.5' } });
    fireEvent.click(q('.subtitle-delay-actions button:last-child'));
    await advance(120);
    expect(mpv.properties('sub-scale')).toEqual([1.5]);
    expect(mpv.properties('sub-delay')).toEqual([0.1]);
    expect(saves().length).toBe(before);
    await advance(240);
    expect(saves().slice(before)).toEqual([{ subtitleScale: 1.5, subtitlePos: 100, subtitleDelay: 0.1 }]);
  });

  it('an audio mode saves only its own key and sets the three properties', async () => {
    const { mpv } = await mount();
    await advance(1000);
    const before = saves().length;
    fireEvent.click(button('音频'));
    fireEvent.click([...document.querySelectorAll('.audio-quick-toggles button')].find((b) => b.textContent === '夜间模式'));
    await advance(0);
    expect(saves().slice(before)).toEqual([{ audioEnhancementMode: 'night' }]);
    expect(mpv.sent.slice(-3)).toEqual([
      ['set_property', 'audio-channels', 'stereo'],
      ['set_property', 'ad-lavc-downmix', 'yes'],
      ['set_property', 'af', 'lavfi=[acompressor=threshold=-18dB:ratio=3:attack=8:release=220]'],
    ]);
    expect(q('.audio-quick-toggles .is-active').textContent).toBe('夜间模式');
  });

  it('the speed popover rounds to quarter steps and applies on release', async () => {
    const { mpv } = await mount();
    await advance(1000);
    fireEvent.click(button('速度'));
    const slider = q('.speed-popover input');
    fireEvent.pointerDown(slider);
    fireEvent.change(slider, { target: { value: '1.75' } });
    expect(mpv.properties('speed')).toEqual([]);
    fireEvent.pointerUp(slider);
    await advance(0);
    fireEvent.click(q('.speed-reset'));
    await advance(0);
    expect(mpv.properties('speed')).toEqual([1.75, 1]);
  });

  it('markers: typed, marked at the position, shown, cleared', async () => {
    await mount({ mpv: createMpvSimulator({ time: 200, duration: 1500 }) });
    await advance(1000);
    fireEvent.click(button('片头片尾'));
    const [introInput, outroInput] = document.querySelectorAll('.marker-popover input');
    fireEvent.change(outroInput, { target: { value: '23:00' } });
    fireEvent.blur(outroInput);
    await advance(0);
    expect(saves().at(-1).skipMarkers['series:show:season:1']).toMatchObject({ outroFromEnd: 120 });
    expect(q('.marker-saved-row').textContent).toBe('已保存 片头 -- / 片尾 23:00 余2:00');
    fireEvent.change(introInput, { target: { value: 'a:b' } });
    fireEvent.blur(introInput);
    expect(introInput.value).toBe('a:b');
    fireEvent.click(q('.marker-action-row button'));
    await advance(0);
    expect(introInput.value).toBe('3:21');
    fireEvent.click(q('.marker-clear-all'));
    await advance(0);
    expect(saves().at(-1)).toEqual({ skipMarkers: {} });
    expect(introInput.value).toBe('');
  });
});

describe('switching', () => {
  it('a switch pauses, reports the stop, loads the target and unpauses', async () => {
    const { mpv } = await mount({ mpv: createMpvSimulator({ time: 300 }) });
    await advance(1000);
    fireEvent.click(button('下一集'));
    await advance(0);
    expect(mpv.properties('pause')).toEqual([true, false]);
    expect(reports('stopped')).toEqual([expect.objectContaining({ itemId: 'ep1' })]);
    expect(reports('stopped')[0].positionTicks / 10_000_000).toBeCloseTo(301, 1);
    expect(bridge.callsOf('player_switch_media')[0].media.sourceServerId).toBe('srv-2');
    await advance(500);
    expect(reports('start').map((r) => r.itemId)).toEqual(['ep1', 'ep2']);
    expect(q('.player-episode-line').textContent).toBe('S1E2 - Episode 2');
  });
});

describe('mpv ending by itself', () => {
  const notice = () => q('.player-notice');
  const timeLabel = () => q('.time-label').textContent;

  it.each([
    ['is killed', 'failed', '播放器意外退出，播放已停止', true, '5:02 / 25:00'],
    ['reaches the end of the file', 'end-of-file', '播放结束', false, '25:00 / 25:00'],
  ])('mpv %s: the page says so within 2 s and reports the stop once', async (_name, reason, text, failure, label) => {
    const { mpv } = await mount({ mpv: createMpvSimulator({ time: 300 }) });
    await advance(2000);
    expect(reports('start')).toHaveLength(1);
    mpv.ended = reason;
    await advance(2000);
    expect(notice() && notice().textContent).toBe(text);
    expect(notice().classList.contains('error')).toBe(failure);
    expect(q('.player-shell').classList).toContain('is-ended');
    expect(q('.player-shell').classList).toContain('is-paused');
    expect(timeLabel()).toBe(label);
    expect(reports('stopped')).toHaveLength(1);
    expect(reports('stopped')[0].positionTicks / 10_000_000).toBeCloseTo(302, 0);
    await advance(10000);
    expect(timeLabel()).toBe(label);
    fireEvent.click(button('Close'));
    await advance(1000);
    expect(reports('stopped')).toHaveLength(1);
    expect(bridge.callsOf('player_window_control')).toEqual([{ action: 'close' }]);
  });
});

describe('a reloaded page', () => {
  it('takes over the title playing: no second start report, no second resume seek, and says it was reloaded', async () => {
    const media = episodeOf(1, { progress: 0.5, progressTicks: 7_500_000_000 });
    const mpv = createMpvSimulator({ time: 0 });
    await mount({ mpv, payload: payloadOf({ media }) });
    await advance(2000);
    expect(reports('start')).toHaveLength(1);
    const seeks = () => mpv.sent.filter((command) => command[0] === 'seek').length;
    expect(seeks()).toBe(1);
    expect(q('.player-recovered')).toBeNull();

    // The window loads the page again in the same web view: its session
    // storage stays, the page starts over.
    cleanup();
    window.history.replaceState(null, '', '/index.html?recovered=1#/player');
    try {
      render(<PlayerWindow />);
      await advance(3000);
      expect(q('.player-recovered') && q('.player-recovered').textContent).toBe('播放页面意外退出，已重新载入');
      expect(reports('start')).toHaveLength(1);
      expect(seeks()).toBe(1);
      expect(clockSeconds(q('.time-label').textContent)).toBeGreaterThan(750);
      await advance(4000);
      expect(q('.player-recovered')).toBeNull();
    } finally {
      window.history.replaceState(null, '', '/');
    }
  });
});

it('a page reloaded after mpv ended reports the stop the page before it could not', async () => {
  const mpv = createMpvSimulator({ time: 300 });
  await mount({ mpv });
  await advance(2000);
  expect(reports('start')).toHaveLength(1);
  cleanup();
  mpv.ended = 'failed';
  render(<PlayerWindow />);
  await advance(2000);
  expect(q('.player-notice').textContent).toBe('播放器意外退出，播放已停止');
  expect(reports('start')).toHaveLength(1);
  expect(reports('stopped')).toHaveLength(1);
  expect(reports('stopped')[0].positionTicks / 10_000_000).toBeCloseTo(302, 0);
});

const clockSeconds = (label) =>
  label
    .split(' / ')[0]
    .split(':')
    .reduce((total, part) => total * 60 + Number(part), 0);

describe('start report and playback notices', () => {
  const notice = () => (q('.player-notice') ? q('.player-notice').textContent : null);
  const NOT_STARTED = '视频未能开始播放';
  const STALLED = '网络数据中断，正在等待缓冲';

  // The session's tables hold the rules; these rows show its notice and
  // the ready state on the page. Each row: what mpv does, then checkpoints
  // [ms since mount, start reports so far, notice shown].
  it.each([
    [
      'never opens',
      { opensAfter: Infinity },
      null,
      [
        [19000, 0, null],
        [21000, 0, NOT_STARTED],
      ],
    ],
    [
      'opens after 25 s',
      { opensAfter: 25000 },
      null,
      [
        [21000, 0, NOT_STARTED],
        [26100, 1, null],
      ],
    ],
  ])('the start report waits until mpv plays: mpv %s', async (_name, options, script, checkpoints) => {
    const mpv = createMpvSimulator(options);
    await mount({ mpv });
    if (script) script(mpv);
    let at = 0;
    for (const [ms, starts, shown] of checkpoints) {
      await advance(ms - at);
      at = ms;
      expect([ms, reports('start').length, notice()]).toEqual([ms, starts, shown]);
    }
    expect(q('.player-shell').classList.contains('is-video-ready')).toBe(reports('start').length > 0);
  });

  it('a stream that stops delivering shows a notice after 10 s and no stale rate, until it goes on', async () => {
    const { mpv } = await mount({ mpv: createMpvSimulator({ time: 17 }) });
    await advance(1000);
    mpv.stall();
    await advance(9000);
    expect([notice(), q('.player-speed').textContent]).toEqual([null, '512 KB/s']);
    await advance(2000);
    expect([notice(), q('.player-speed').textContent, q('.time-label').textContent]).toEqual([
      STALLED,
      '0 KB/s',
      '0:18 / 25:00',
    ]);
    mpv.flow();
    await advance(1000);
    expect([notice(), q('.player-speed').textContent]).toEqual([null, '512 KB/s']);
    expect(reports('start')).toHaveLength(1);
  });
});

describe('reports and closing', () => {
  it('closing goes on at once when the stop report answers, even with a failure', async () => {
    await mount({ handlers: { report_playback: () => ({ ok: false, message: 'Playback report failed' }) } });
    fireEvent.click(button('Close'));
    await advance(0);
    expect(bridge.callsOf('player_window_control')).toEqual([{ action: 'close' }]);
    fireEvent.mouseMove(q('.player-shell'));
    expect(q('.player-shell').classList).not.toContain('is-awake');
  });

  it('the volume slider is debounced, set and saved', async () => {
    const { mpv } = await mount();
    await advance(1000);
    const slider = q('input[aria-label="音量"]');
    fireEvent.change(slider, { target: { value: '40' } });
    await advance(50);
    fireEvent.change(slider, { target: { value: '35.6' } });
    await advance(120);
    expect(mpv.properties('volume')).toEqual([36]);
    expect(saves().at(-1)).toEqual({ lastPlayerVolume: 36 });
  });
});
