// The clocks the whole main window runs on, faked together so a test steps
// its timers, frames and dates as one; `performance` too for what reads
// performance.now (the carousel's progress).
import { vi } from 'vitest';

const WINDOW_TIMERS = [
  'setTimeout',
  'clearTimeout',
  'setInterval',
  'clearInterval',
  'requestAnimationFrame',
  'cancelAnimationFrame',
  'Date',
];

export function fakeWindowTimers({ performance = false } = {}) {
  vi.useFakeTimers({ toFake: performance ? [...WINDOW_TIMERS, 'performance'] : WINDOW_TIMERS });
}
