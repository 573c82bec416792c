// The hero carousel's timer: progress of the current hero every 120 ms,
// then one advance and a stop. A change of index or length starts a new
// timer from 0 (the caller stops the old one).
import { useEffect } from 'react';
import { CAROUSEL_INTERVAL_MS } from '../../../texts.js';

export const CAROUSEL_TICK_MS = 120;

export function startCarouselTimer({ length, index, onProgress, onIndex, clock = () => performance.now() }) {
  if (!(length > 1)) return () => {};
  const started = clock();
  onProgress(0);
  const timer = setInterval(() => {
    const progress = Math.min(1, (clock() - started) / CAROUSEL_INTERVAL_MS);
    onProgress(progress);
    if (progress >= 1) {
      clearInterval(timer);
      onIndex((index + 1) % length);
    }
  }, CAROUSEL_TICK_MS);
  return () => clearInterval(timer);
}

// Runs the timer for as long as the caller is mounted, whatever page shows.
export function useCarouselTimer(length, index, onIndex, onProgress) {
  useEffect(
    () => startCarouselTimer({ length, index, onIndex, onProgress }),
    // The handlers are state setters; only index and length restart it.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [length, index],
  );
}

// The progress of the current hero, kept out of React's state: only the
// active dot's bar follows it (useSyncExternalStore over get/subscribe), so
// a tick every 120 ms redraws that bar and nothing else of the window.
export function createCarouselProgress() {
  let value = 0;
  const listeners = new Set();
  return {
    get: () => value,
    set(next) {
      if (Object.is(next, value)) return;
      value = next;
      listeners.forEach((listener) => listener());
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}

const carouselLength = (state) =>
  state.homeData && Array.isArray(state.homeData.carousel) ? state.homeData.carousel.length : 0;

// The timer over the main window's store, whatever page shows: every change
// of the store's carousel index or of the carousel's length (a turn, a dot
// click, a new home) starts a new timer from 0; the progress goes to
// `progress`, the advance to the store. Runs without any React render, so
// a turn on another page redraws nothing there. Answers the stop.
export function runCarouselTimer(store, progress) {
  let length = -1;
  let index = -1;
  let stopTimer = () => {};
  const follow = () => {
    const state = store.getState();
    const nextLength = carouselLength(state);
    if (nextLength === length && state.carouselIndex === index) return;
    length = nextLength;
    index = state.carouselIndex;
    stopTimer();
    stopTimer = startCarouselTimer({
      length,
      index,
      onProgress: progress.set,
      onIndex: (next) => store.setState({ carouselIndex: next }),
    });
  };
  const unsubscribe = store.subscribe(follow);
  follow();
  return () => {
    unsubscribe();
    stopTimer();
  };
}
