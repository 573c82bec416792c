import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { startDanmakuClock } from './clock.js';

let status;
let resizing;
let ticks;
let stop;

function start() {
  stop = startDanmakuClock({
    readStatus: () => status,
    isResizing: () => resizing,
    onTick: (time, paused, rate) => ticks.push([Math.round(time * 1000) / 1000, paused, rate]),
  });
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(0);
  status = { time: 10, pause: false, playbackRate: 1 };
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

  it('a poll within 1.2 s of the running time keeps the anchor; a farther one moves it', () => {
    start();
    vi.advanceTimersByTime(1050); // ticks up to 11.05
    status = { ...status, time: 11 };
    vi.advanceTimersByTime(100);
    expect(ticks.at(-1)[0]).toBe(11.15);
    status = { ...status, time: 40 };
    vi.advanceTimersByTime(100);
    expect(ticks.at(-1)[0]).toBe(40);
    vi.advanceTimersByTime(100);
    expect(ticks.at(-1)[0]).toBe(40.1);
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
