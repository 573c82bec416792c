import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, render } from '@testing-library/react';
import { useState } from 'react';
import { startCarouselTimer, useCarouselTimer } from './carouselTimer.js';

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe('carousel timer', () => {
  it.each([
    ['no entries', 0],
    ['one entry', 1],
  ])('%s: no timer, no progress, no advance', (_name, length) => {
    const onProgress = vi.fn();
    const onIndex = vi.fn();
    startCarouselTimer({ length, index: 0, onProgress, onIndex });
    vi.advanceTimersByTime(20000);
    expect(onProgress).not.toHaveBeenCalled();
    expect(onIndex).not.toHaveBeenCalled();
    expect(vi.getTimerCount()).toBe(0);
  });

  it.each([
    ['advances to the next', 3, 1, 2],
    ['wraps around', 3, 2, 0],
  ])('%s after 3.6 s, then stops', (_name, length, index, next) => {
    const progress = [];
    const onIndex = vi.fn();
    startCarouselTimer({ length, index, onProgress: (p) => progress.push(p), onIndex });
    expect(progress).toEqual([0]);
    vi.advanceTimersByTime(1800);
    expect(progress.at(-1)).toBeCloseTo(0.5, 1);
    expect(onIndex).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1800);
    expect(progress.at(-1)).toBe(1);
    expect(onIndex).toHaveBeenCalledWith(next);
    vi.advanceTimersByTime(10000);
    expect(onIndex).toHaveBeenCalledTimes(1);
    expect(vi.getTimerCount()).toBe(0);
  });
});

function Probe({ length, onState }) {
  const [index, setIndex] = useState(0);
  const [progress, setProgress] = useState(0);
  useCarouselTimer(length, index, setIndex, setProgress);
  onState({ index, progress, setIndex });
  return null;
}

describe('carousel hook', () => {
  it('a dot click restarts the progress from 0 and keeps cycling', () => {
    let state;
    const view = render(
      <Probe
        length={3}
        onState={(s) => {
          state = s;
        }}
      />,
    );
    act(() => vi.advanceTimersByTime(2400));
    expect(state.index).toBe(0);
    expect(state.progress).toBeGreaterThan(0.6);
    act(() => state.setIndex(2));
    expect(state).toMatchObject({ index: 2, progress: 0 });
    act(() => vi.advanceTimersByTime(3500));
    expect(state.index).toBe(2);
    act(() => vi.advanceTimersByTime(200));
    expect(state.index).toBe(0);
    act(() => vi.advanceTimersByTime(3600));
    expect(state.index).toBe(1);
    act(() => vi.advanceTimersByTime(3600));
    expect(state.index).toBe(2);
    // A carousel shrinking to one entry stops the timer.
    view.rerender(
      <Probe
        length={1}
        onState={(s) => {
          state = s;
        }}
      />,
    );
    expect(vi.getTimerCount()).toBe(0);
  });
});
