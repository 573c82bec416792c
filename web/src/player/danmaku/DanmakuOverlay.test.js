import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  DanmakuOverlay,
  MAX_POOL_SIZE,
  clampNumber,
  danmakuOptionsFromSettings,
  defaultDanmakuOptions,
  findStartIndex,
} from './DanmakuOverlay.js';
import { installFakeAnimations } from '../../test/fakeAnimations.js';

// jsdom lays nothing out: the layer reports the size it is given, and a
// comment is 10 px wide per character (so "x".repeat(20) is 200 px).
function makeLayer({ width = 1280, height = 300 } = {}) {
  const layer = document.createElement('div');
  layer.className = 'danmaku-layer';
  layer.getBoundingClientRect = () => ({ width, height });
  document.body.appendChild(layer);
  return layer;
}

let overlay;
let layer;
let animations;

function setup({ options = {}, items = [], layerSize } = {}) {
  layer = makeLayer(layerSize);
  overlay = new DanmakuOverlay(layer);
  overlay.setOptions({ enabled: true, ...options });
  overlay.setItems(items);
  return overlay;
}

const comment = (time, extra = {}) => ({
  id: `c${time}-${extra.text || ''}`,
  time,
  text: 'hello',
  mode: 'scroll',
  ...extra,
});
// Pooled elements stay in the layer, hidden and without a mode.
const shown = () => Array.from(layer.querySelectorAll('.danmaku-scroll, .danmaku-top, .danmaku-bottom'));
// In the order placed: a pooled element keeps its place in the layer.
const shownTexts = () => [...overlay.live.keys()].filter((el) => shown().includes(el)).map((el) => el.textContent);
const endAnimation = (el) => animations.of(el).finish();

beforeEach(() => {
  animations = installFakeAnimations();
  window.innerWidth = 1280;
  window.innerHeight = 720;
  vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function rect() {
    return { width: (this.textContent || '').length * 10, height: 26 };
  });
});

afterEach(() => {
  overlay?.destroy();
  layer?.remove();
  animations.uninstall();
  vi.restoreAllMocks();
});

describe('options', () => {
  it.each([
    [{}, defaultDanmakuOptions],
    [
      {
        danmakuEnabled: true,
        danmakuOpacity: 5,
        danmakuFontSize: '30',
        danmakuSpeed: 'fast',
        danmakuArea: null,
        danmakuOffset: -20,
      },
      { ...defaultDanmakuOptions, enabled: true, opacity: 1, fontSize: 30, speed: 1, area: 0.125, offset: -10 },
    ],
  ])('settings %j map to options', (settings, expected) => {
    expect(danmakuOptionsFromSettings(settings)).toEqual(expected);
  });

  it('clampNumber: empty text is 0, non-numbers the default', () => {
    expect(clampNumber('', 7, -1, 1)).toBe(0);
    expect(clampNumber(undefined, 7, -1, 1)).toBe(7);
    expect(clampNumber(Infinity, 7, -1, 1)).toBe(7);
  });

  it('set the layer height and opacity; turning the overlay off clears the screen', () => {
    setup({ options: { area: 0.375, opacity: 0.6 }, items: [comment(1)] });
    expect(layer.style.height).toBe('38%');
    expect(layer.style.opacity).toBe('0.6');
    overlay.tick(1, false, 1);
    expect(shown()).toHaveLength(1);
    overlay.setOptions({ enabled: true, opacity: 0.5 });
    expect(shown()).toHaveLength(1);
    overlay.setOptions({ enabled: false });
    expect(shown()).toHaveLength(0);
  });
});

describe('lanes', () => {
  it.each([
    ['a 300 px layer at size 26', { fontSize: 26 }, { height: 300 }, 34, 8],
    ['a layer without height uses the window and the area', { fontSize: 26, area: 0.5 }, { height: 0 }, 34, 10],
    ['a short layer still counts 80 px', { fontSize: 16 }, { height: 40 }, 24, 3],
    ['never fewer than one lane', { fontSize: 48 }, { height: 10 }, 56, 1],
  ])('%s', (_name, options, layerSize, height, count) => {
    setup({ options, layerSize });
    expect(overlay.trackHeight()).toBe(height);
    expect(overlay.trackCount()).toBe(count);
  });

  // Each lane's latest entry as [showAt, endAt]; null for an empty lane.
  it.each([
    ['the first empty lane', [[5, 9], null, null], 0, 1],
    ['a lane whose entry has ended', [[5, 9], [1, 2], null], 3, 1],
    [
      'an entry ending now has ended',
      [
        [5, 9],
        [1, 3],
      ],
      3,
      1,
    ],
    [
      'all busy: the lane that entered first',
      [
        [5, 9],
        [4, 9],
        [4.5, 9],
      ],
      3,
      1,
    ],
    [
      'all busy, a tie: the lower lane',
      [
        [5, 9],
        [4, 9],
        [4, 9],
      ],
      3,
      1,
    ],
  ])('%s', (_name, lanes, now, expected) => {
    setup();
    overlay.scrollTracks = lanes.map((lane) => (lane ? { showAt: lane[0], endAt: lane[1] } : undefined));
    expect(overlay.shortestScrollTrack(lanes.length, now).track).toBe(expected);
  });

  it('free fixed lanes, -1 when all are taken', () => {
    setup({ layerSize: { height: 80 } });
    expect(overlay.trackCount()).toBe(2);
    overlay.fixedTracks.top = [9, 2];
    expect(overlay.emptyFixedTrack('top', 3)).toBe(1);
    expect(overlay.emptyFixedTrack('top', 1)).toBe(-1);
    expect(overlay.emptyFixedTrack('bottom', 1)).toBe(0);
  });
});

describe('placement', () => {
  it.each([
    ['speed 1, rate 1', 1, 1, 12.53],
    ['rate 2', 1, 2, 6.27],
    ['never shorter than 5.5 s', 2, 2, 5.5],
  ])('a 200 px comment on a 1280 px view: %s', (_name, speed, rate, seconds) => {
    setup({ options: { speed }, items: [comment(1, { text: 'x'.repeat(20) })] });
    overlay.tick(1, false, rate);
    const [el] = layer.children;
    const entry = overlay.live.get(el);
    expect(entry.duration).toBeCloseTo(seconds, 2);
    expect(el.style.left).toBe('1280px');
    const { effect } = animations.of(el);
    expect(effect.keyframes.map((k) => k.transform)).toEqual(['translate3d(0,0,0)', 'translate3d(-1504px,0,0)']);
    expect(effect.timing).toMatchObject({ easing: 'linear', fill: 'forwards' });
    expect(effect.timing.duration).toBeCloseTo(seconds * 1000, -1);
    expect(el.className).toBe('danmaku-item danmaku-scroll');
  });

  it('a comment joining a busy lane starts further right', () => {
    // One lane, so the second comment must share it.
    setup({ options: { fontSize: 48 }, layerSize: { height: 10 } });
    overlay.setItems([comment(1, { text: 'x'.repeat(20) }), comment(1.1, { text: 'y'.repeat(20) })]);
    overlay.tick(1, false, 1);
    const [first, second] = Array.from(layer.children);
    const a = overlay.live.get(first);
    const b = overlay.live.get(second);
    expect(a.track).toBe(0);
    expect(b.track).toBe(0);
    // The first enters fully after 224 px of its run: showAt - now = D * 224 / 1504.
    const crossing = 1504 / 120;
    const lead = Math.min(640, (a.showAt - 1) * (1504 / crossing));
    expect(lead).toBeCloseTo(224, 6);
    expect(second.style.left).toBe(`${1280 + lead}px`);
    expect(b.showAt).toBeGreaterThan(a.showAt);
  });

  // The lane's latest and a newcomer never touch: at the moment of
  // placing, and when the latest leaves, the newcomer is behind its tail.
  function clearOf(a, b) {
    const tailAt = (t) => a.startX + a.width - (t - a.startedAt) * a.velocity;
    const headAt = (t) => b.startX - (t - b.startedAt) * b.velocity;
    return headAt(b.startedAt) >= tailAt(b.startedAt) - 1e-6 && headAt(a.endAt) >= -1e-6;
  }

  it.each([
    ['a short comment after a long one', 'x'.repeat(30), 'y'],
    ['a long comment after a short one', 'y', 'x'.repeat(100)],
  ])('%s at speed 2 never catches up with it', (_name, first, second) => {
    setup({ options: { fontSize: 48, speed: 2 }, layerSize: { height: 10 } });
    overlay.setItems([comment(1, { text: first }), comment(1.1, { text: second })]);
    overlay.tick(1, false, 1);
    const [a, b] = Array.from(layer.children, (el) => overlay.live.get(el));
    expect(a.velocity).not.toBeCloseTo(b.velocity, 3);
    expect(clearOf(a, b)).toBe(true);
  });

  it('a comment whose animation started late holds back the one behind it', () => {
    setup({ options: { fontSize: 48 }, layerSize: { height: 10 } });
    overlay.setItems([comment(1, { text: 'x'.repeat(20) }), comment(2, { text: 'y'.repeat(20) })]);
    overlay.tick(1, false, 1);
    const [first] = layer.children;
    // One second later its animation has run only 0.2 s: it is 96 px
    // further right than the overlay time says.
    animations.of(first).currentTime = 200;
    overlay.tick(2, false, 1);
    const [a, b] = Array.from(layer.children, (el) => overlay.live.get(el));
    const tailNow = a.startX + a.width - (0.2 / a.duration) * (a.startX + a.width);
    expect(b.startX).toBeCloseTo(tailNow, 6);
  });

  it('a comment that would start beyond half the view past the edge is dropped, and consumed', () => {
    setup({ options: { fontSize: 48 }, layerSize: { height: 10 } });
    overlay.setItems(Array.from({ length: 8 }, (_, i) => comment(1, { text: `${i}`.repeat(40) })));
    overlay.tick(1, false, 1);
    // 424 px each: the lane's queue reaches 640 px past the edge after two.
    const lefts = Array.from(layer.children, (el) => parseFloat(el.style.left));
    expect(lefts).toEqual([1280, 1704]);
    overlay.tick(1.1, false, 1);
    expect(shown()).toHaveLength(2);
  });

  it('at rate 2 the lane times are overlay seconds', () => {
    setup({ items: [comment(1, { text: 'x'.repeat(20) }), comment(1, { mode: 'top' })] });
    overlay.tick(1, false, 2);
    const [scroll, top] = Array.from(layer.children, (el) => overlay.live.get(el));
    expect(scroll.duration).toBeCloseTo(6.27, 2);
    expect(scroll.endAt - 1).toBeCloseTo(12.53, 2);
    expect(top.endAt - 1).toBeCloseTo(2 * 2.4, 6);
  });

  it('a seek carries the lanes along with the comments on screen', () => {
    setup({ options: { fontSize: 48 }, layerSize: { height: 10 } });
    overlay.setItems([comment(1, { text: 'x'.repeat(20) }), comment(60.2, { text: 'y'.repeat(20) })]);
    overlay.tick(1, false, 1);
    const [first] = layer.children;
    overlay.tick(2, false, 1);
    overlay.tick(3, false, 1);
    overlay.seek(60);
    expect(overlay.live.get(first).startedAt).toBeCloseTo(58, 6);
    overlay.tick(60, false, 1);
    const [a, b] = Array.from(layer.children, (el) => overlay.live.get(el));
    expect(b.track).toBe(a.track);
    expect(clearOf(a, b)).toBe(true);
  });

  it.each([
    ['top', 1, 4.5, 'top'],
    ['bottom', 2, 2.4, 'bottom'],
  ])('a %s comment is centred and lives its time', (mode, speed, life, edge) => {
    setup({ options: { speed }, items: [comment(1, { mode })] });
    overlay.tick(1, false, 1);
    const [el] = layer.children;
    expect(overlay.live.get(el).duration).toBeCloseTo(life, 6);
    expect(el.className).toBe(`danmaku-item danmaku-${mode}`);
    expect(el.style[edge]).toBe('2px');
    expect(el.style.left).toBe('50%');
    expect(el.style.transform).toBe('translateX(-50%)');
    const { effect } = animations.of(el);
    expect(effect.keyframes.map((k) => [k.offset, k.opacity])).toEqual([
      [0, 0],
      [0.08, 1],
      [0.92, 1],
      [1, 0],
    ]);
    expect(effect.timing.duration).toBeCloseTo(life * 1000, 6);
  });

  it('a fixed comment without a free lane is dropped, and so is a blocked mode', () => {
    setup({ options: { blockBottom: true }, layerSize: { height: 80 } });
    overlay.setItems([
      comment(1, { mode: 'top', text: 'a' }),
      comment(1, { mode: 'top', text: 'b' }),
      comment(1, { mode: 'top', text: 'c' }),
      comment(1, { mode: 'bottom', text: 'd' }),
    ]);
    overlay.tick(1, false, 1);
    expect(shownTexts()).toEqual(['a', 'b']);
    // Consumed: a later tick does not offer them again.
    overlay.tick(1.1, false, 1);
    expect(shownTexts()).toEqual(['a', 'b']);
  });
});

// A busy machine, played out: the overlay ticks every 100 ms (its clock,
// itself late at times), and the page draws frames well after their
// timestamps. As the program's web view does, an animation set by a tick
// starts with the next frame drawn, at that frame's timestamp, which may be
// before or after the tick; between frames the animations' current time
// stays at the last frame's. Every frame, no two comments of a lane may
// overlap where the layer shows them.
function playBusyMachine({ lateness, ticksLate = () => 0, seconds = 20, perSecond = 30, lanes = 2 }) {
  const records = new Map(); // entry -> { start } (ms; null until a frame starts it)
  const texts = ['awsl', '前方高能前方高能', 'OP 燃起来了', 'x'.repeat(24), '233333', '好家伙好家伙好家伙'];
  setup({
    options: { fontSize: 24 },
    layerSize: { height: 32 * lanes },
    items: Array.from({ length: seconds * perSecond }, (_, i) => comment(i / perSecond, { text: texts[i % texts.length] })),
  });
  let frame = 0;
  let frameAt = 0;
  let tickAt = 50;
  const overlaps = [];
  const endMs = seconds * 1000;
  while (frameAt < endMs || tickAt < endMs) {
    const drawnAt = frameAt + lateness(frame);
    if (tickAt < drawnAt) {
      // A timer task before the frame: a tick at the media time now.
      overlay.tick(tickAt / 1000, false, 1);
      for (const entry of overlay.live.values()) if (!records.has(entry)) records.set(entry, { start: null });
      tickAt += 100 + ticksLate(tickAt);
      continue;
    }
    // The frame, at its timestamp: pending animations start, then it draws.
    const byLane = new Map();
    for (const [entry, record] of records) {
      if (overlay.live.get(entry.el) !== entry) {
        records.delete(entry);
        continue;
      }
      if (record.start === null) record.start = frameAt;
      animations.of(entry.el).currentTime = frameAt - record.start;
      if (entry.mode !== 'scroll') continue;
      const progress = Math.min(1, (frameAt - record.start) / 1000 / entry.duration);
      // The part the layer shows (a comment that has run off the left edge
      // stays there until its end is handled).
      const x = entry.startX - progress * (entry.startX + entry.width);
      const left = Math.max(0, x);
      const right = Math.min(1280, x + entry.width - 24);
      if (right > left) {
        if (!byLane.has(entry.track)) byLane.set(entry.track, []);
        byLane.get(entry.track).push({ left, right, text: entry.el.textContent });
      }
      if (progress >= 1) endAnimation(entry.el);
    }
    for (const boxes of byLane.values()) {
      boxes.sort((a, b) => a.left - b.left);
      for (let i = 1; i < boxes.length; i += 1) {
        const gap = boxes[i].left - boxes[i - 1].right;
        if (gap < -1) overlaps.push({ at: frameAt, gap: Math.round(gap), behind: boxes[i].text, ahead: boxes[i - 1].text });
      }
    }
    frame += 1;
    // The next frame is due one refresh after this one was drawn.
    frameAt = drawnAt + 16;
  }
  return overlaps;
}

describe('lanes while frames come late', () => {
  const every = (pattern) => (i) => pattern[i % pattern.length];
  it.each([
    ['frames on time', every([0])],
    ['every frame drawn 120 ms after its timestamp', every([120])],
    ['irregular frames', every([0, 250, 16, 400, 60, 700, 0, 0, 150, 30])],
    ['long stalls between smooth runs', (i) => (i % 40 === 7 ? 1200 : i % 13 === 0 ? 90 : 0)],
  ])('%s: no comment overlaps another in its lane', (_name, lateness) => {
    const overlaps = playBusyMachine({ lateness, ticksLate: (at) => (Math.floor(at / 100) % 7 === 3 ? 180 : 0) });
    expect(overlaps.slice(0, 5)).toEqual([]);
    // Comments did share the lanes.
    expect(overlay.pool.length).toBeGreaterThan(0);
  });
});

describe('time handling', () => {
  it('with offset +2 a comment at 10 s is first offered at 7.35 s', () => {
    setup({ options: { offset: 2 }, items: [comment(10)] });
    overlay.seek(7);
    overlay.tick(7.34, false, 1);
    expect(shown()).toHaveLength(0);
    overlay.tick(7.35, false, 1);
    expect(shown()).toHaveLength(1);
  });

  it('comments older than 0.35 s are skipped', () => {
    setup({ items: [comment(0.6, { text: 'old' }), comment(0.7, { text: 'kept' })] });
    overlay.tick(1, false, 1);
    expect(shownTexts()).toEqual(['kept']);
  });

  it('at most 18 are placed per tick; the rest wait while still due', () => {
    setup({ items: Array.from({ length: 30 }, (_, i) => comment(5, { text: `n${i}` })) });
    expect(overlay.tick(5, false, 1)).toBe(18);
    expect(overlay.tick(5.1, false, 1)).toBe(12);
  });

  it('a step back repositions: comments from 0.35 s before the new time on are offered again', () => {
    setup({ items: [0.6, 0.7, 1, 2].map((t) => comment(t, { text: `t${t}` })) });
    overlay.tick(1, false, 1);
    overlay.tick(2, false, 1);
    expect(shownTexts()).toEqual(['t0.7', 't1', 't2']);
    overlay.clear();
    overlay.tick(1, false, 1);
    expect(shownTexts()).toEqual(['t0.7', 't1']);
  });

  it('a forward step of 1 s passes comments over without showing them', () => {
    setup({ items: [comment(1.5, { text: 'passed' }), comment(2.2, { text: 'due' })] });
    overlay.tick(0.5, false, 1);
    overlay.tick(1.5 + 0.36 + 0.1, false, 1);
    expect(shownTexts()).toEqual(['due']);
  });

  it('seek puts the start after a binary search and leaves the screen alone', () => {
    setup({ items: [1, 2, 30, 31].map((t) => comment(t, { text: `t${t}` })) });
    overlay.tick(1, false, 1);
    overlay.seek(30);
    expect(overlay.pos).toBe(2);
    expect(shownTexts()).toEqual(['t1']);
    overlay.tick(30, false, 1);
    expect(shownTexts()).toEqual(['t1', 't30']);
  });

  it.each([
    [[], 5, 0],
    [[1, 2, 3], 0, 0],
    [[1, 2, 2, 3], 2, 1],
    [[1, 2, 3], 2.5, 2],
    [[1, 2, 3], 9, 3],
  ])('findStartIndex over %j for %s is %s', (times, x, expected) => {
    expect(
      findStartIndex(
        times.map((time) => ({ time })),
        x,
      ),
    ).toBe(expected);
  });

  it('pausing marks the layer, stops what is on screen and places nothing; resuming continues', () => {
    setup({ items: [comment(1), comment(2), comment(3, { mode: 'top' })] });
    overlay.tick(1, false, 1);
    const first = animations.of(layer.firstChild);
    overlay.tick(2, true, 1);
    expect(layer.hasAttribute('data-paused')).toBe(true);
    expect(first.playState).toBe('paused');
    expect(shown()).toHaveLength(1);
    overlay.tick(2, false, 1);
    expect(layer.hasAttribute('data-paused')).toBe(false);
    expect(first.playState).toBe('running');
    expect(shown()).toHaveLength(2);
    // The player's own pause comes before the next tick.
    overlay.setPaused(true);
    expect(animations.made.map((a) => a.playState)).toEqual(['paused', 'paused']);
    overlay.setPaused(false);
    overlay.tick(3, false, 1);
    expect(animations.made.map((a) => a.playState)).toEqual(['running', 'running', 'running']);
  });
});

describe('pool', () => {
  it('an ended element stays in the layer, hidden, and is reused with a clean style and the same animation', () => {
    setup({ items: [comment(1, { mode: 'bottom', text: 'first' }), comment(9, { text: 'second' })] });
    overlay.tick(1, false, 1);
    const [el] = layer.children;
    const text = el.firstChild;
    endAnimation(el);
    expect(shown()).toHaveLength(0);
    expect(Array.from(layer.children)).toEqual([el]);
    expect(el.style.visibility).toBe('hidden');
    expect(el.textContent).toBe('');
    expect(overlay.pool).toEqual([el]);
    expect(el.className).toBe('danmaku-item');
    overlay.tick(9, false, 1);
    expect(Array.from(layer.children)).toEqual([el]);
    expect(el.firstChild).toBe(text);
    expect(el.textContent).toBe('second');
    expect(el.style.bottom).toBe('');
    expect(el.style.visibility).toBe('');
    expect(el.className).toBe('danmaku-item danmaku-scroll');
    expect(animations.made).toHaveLength(1);
    const [animation] = animations.made;
    expect(animation.playState).toBe('running');
    expect(animation.currentTime).toBe(0);
    expect(animation.effect.keyframes[1].transform).toMatch(/^translate3d\(-\d+px,0,0\)$/);
  });

  it("a late finish of an element's earlier comment leaves the comment it shows now", () => {
    setup({ items: [comment(1, { text: 'first' }), comment(5, { text: 'second' })] });
    overlay.tick(1, false, 1);
    const [el] = layer.children;
    const animation = animations.of(el);
    overlay.clear();
    overlay.tick(5, false, 1);
    expect(shownTexts()).toEqual(['second']);
    // The finish event of the first run, dispatched after the restart.
    animation.onfinish();
    expect(shownTexts()).toEqual(['second']);
    expect(overlay.liveCount()).toBe(1);
  });

  it('a cancelled animation also returns its element', () => {
    setup({ items: [comment(1)] });
    overlay.tick(1, false, 1);
    const [el] = layer.children;
    animations.of(el).cancel();
    expect(overlay.liveCount()).toBe(0);
    expect(overlay.pool).toEqual([el]);
  });

  it('an ended entry frees its lane', () => {
    setup({ items: [comment(1)] });
    overlay.tick(1, false, 1);
    endAnimation(layer.firstChild);
    expect(overlay.scrollTracks[0]).toBeUndefined();
  });

  it('a comment cleared while it runs stops its animation', () => {
    setup({ items: [comment(1)] });
    overlay.tick(1, false, 1);
    overlay.clear();
    expect(animations.made[0].playState).toBe('paused');
  });

  it(`holds at most ${MAX_POOL_SIZE} elements; the ones beyond leave the layer`, () => {
    const count = MAX_POOL_SIZE + 60;
    setup({
      layerSize: { height: 4000 },
      items: Array.from({ length: count }, (_, i) => comment(1 + Math.floor(i / 18) * 0.1, { text: `n${i}` })),
    });
    for (let t = 1; t < 1 + (count / 18 + 1) * 0.1; t += 0.1) overlay.tick(t, false, 1);
    expect(overlay.liveCount()).toBe(count);
    overlay.clear();
    expect(overlay.pool).toHaveLength(MAX_POOL_SIZE);
    expect(layer.children).toHaveLength(MAX_POOL_SIZE);
    expect(shown()).toHaveLength(0);
    expect(animations.made.filter((a) => a.playState === 'idle')).toHaveLength(60);
    overlay.destroy();
    expect(overlay.pool).toHaveLength(0);
    expect(layer.children).toHaveLength(0);
  });
});

describe('outside text and colours', () => {
  it('markup in a comment shows as its characters', () => {
    setup({ items: [comment(1, { text: '<img src=x onerror=alert(1)>' })] });
    overlay.tick(1, false, 1);
    const [el] = layer.children;
    expect(el.textContent).toBe('<img src=x onerror=alert(1)>');
    expect(el.children).toHaveLength(0);
    expect(layer.querySelector('img')).toBeNull();
  });

  it.each([
    ['#ff0000', 'rgb(255, 0, 0)'],
    [undefined, 'rgb(255, 255, 255)'],
    ['red;background:url(x)', 'rgb(255, 255, 255)'],
  ])('colour %s reaches only the colour property', (color, expected) => {
    setup({ items: [comment(1, { color })] });
    overlay.tick(1, false, 1);
    const [el] = layer.children;
    expect(el.style.color).toBe(expected);
    expect(el.style.background).toBe('');
  });
});
