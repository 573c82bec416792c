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
