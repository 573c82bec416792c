import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { startDanmakuClock } from './clock.js';

let status;
let polledAt;
let resizing;
let ticks;
let stop;

function start() {
  stop = startDanmakuClock({
    readStatus: () => status,
    readPolledAt: () => polledAt,
    now: () => Date.now(),
    isResizing: () => resizing,
    onTick: (time, paused, rate) => ticks.push([Math.round(time * 1000) / 1000, paused, rate]),
  });
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(0);
  status = { time: 10, pause: false, playbackRate: 1 };
  polledAt = 0;
  resizing = false;
  ticks = [];
});

afterEach(() => {
  stop?.();
  vi.useRealTimers();
});

describe('overlay clock', () => {
  it('runs on from the anchor between polls: first step at 50 ms, then every 100 ms', () => {
    start();
    vi.advanceTimersByTime(49);
    expect(ticks).toEqual([]);
    vi.advanceTimersByTime(1);
    vi.advanceTimersByTime(200);
    expect(ticks).toEqual([
      [10.05, false, 1],
      [10.15, false, 1],
      [10.25, false, 1],
    ]);
  });

  it('runs at the polled rate', () => {
    status.playbackRate = 2;
    start();
    vi.advanceTimersByTime(150);
    expect(ticks.map((t) => t[0])).toEqual([10.1, 10.3]);
  });

  it('a poll within 1.2 s of the running time keeps the anchor; a farther one moves it to the poll', () => {
    start();
    vi.advanceTimersByTime(1050); // ticks up to 11.05
    status = { ...status, time: 11.5 };
    polledAt = 1000;
    vi.advanceTimersByTime(100);
    expect(ticks.at(-1)[0]).toBe(11.15);
    // A seek to 40, polled 100 ms before the step reads it.
    status = { ...status, time: 40 };
    polledAt = 1100;
    vi.advanceTimersByTime(100);
    expect(ticks.at(-1)[0]).toBe(40.15);
  });

  it('polls that arrive late never step the time back', () => {
    // Playback runs from 10 s; each poll is answered 300 ms into its second
    // but reports the position at its start.
    start();
    for (let second = 1; second <= 6; second += 1) {
      vi.advanceTimersByTime(1000);
      status = { ...status, time: 10 + second - 0.3 };
      polledAt = second * 1000 - 300;
    }
    vi.advanceTimersByTime(1000);
    const times = ticks.map((t) => t[0]);
    times.slice(1).forEach((time, i) => expect(time).toBeGreaterThan(times[i]));
    expect(times.at(-1)).toBeCloseTo(10 + Date.now() / 1000 - 0.05, 1);
  });

  it('a rate change continues from the running time', () => {
    start();
    vi.advanceTimersByTime(1050); // 11.05
    status = { ...status, time: 11, playbackRate: 2 };
    polledAt = 1000;
    vi.advanceTimersByTime(100);
    expect(ticks.at(-1)[0]).toBe(11.15);
    vi.advanceTimersByTime(100);
    expect(ticks.at(-1)[0]).toBe(11.35);
  });

  it('while paused it reports the polled position every 250 ms', () => {
    status = { time: 12, pause: true, playbackRate: 1 };
    start();
    vi.advanceTimersByTime(50 + 250 * 2);
    expect(ticks).toEqual([
      [12, true, 1],
      [12, true, 1],
      [12, true, 1],
    ]);
  });

  it('while resizing it skips the tick, follows the poll and steps every 240 ms', () => {
    resizing = true;
    start();
    vi.advanceTimersByTime(50 + 240 * 3);
    expect(ticks).toEqual([]);
    status = { ...status, time: 30 };
    vi.advanceTimersByTime(240);
    resizing = false;
    vi.advanceTimersByTime(240);
    expect(ticks).toEqual([[30.24, false, 1]]);
  });

  it('a missing status starts at 0 and a missing rate is 1', () => {
    status = null;
    start();
    vi.advanceTimersByTime(150);
    expect(ticks).toEqual([
      [0.05, false, 1],
      [0.15, false, 1],
    ]);
  });

  it('stops', () => {
    start();
    stop();
    vi.advanceTimersByTime(1000);
    expect(ticks).toEqual([]);
  });
});
