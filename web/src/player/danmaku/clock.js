// The overlay clock: a smooth media time between the once-a-second status
// polls. It keeps an anchor (media time, wall-clock time) and runs the time
// on from it at the playback rate; a poll that disagrees by more than 1.2 s
// (a seek, a stall) or a pause moves the anchor to the polled position.

export const CLOCK_FIRST_STEP_MS = 50;
export const CLOCK_STEP_MS = 100;
export const CLOCK_PAUSED_STEP_MS = 250;
export const CLOCK_RESIZING_STEP_MS = 240;
const RESYNC_SECONDS = 1.2;

const finite = (value) => typeof value === 'number' && Number.isFinite(value);

// readStatus() gives the last polled status ({time, pause, playbackRate}) or
// null; isResizing() whether the window is being resized; onTick(mediaTime,
// paused, rate) feeds the overlay. Returns the stop function.
export function startDanmakuClock({ readStatus, isResizing = () => false, onTick, now = () => Date.now() }) {
  const polled = () => readStatus() || {};
  const first = polled();
  let anchor = { media: finite(first.time) ? first.time : 0, wall: now() };
  let timer = null;
  let stopped = false;

  const schedule = (ms) => {
    if (!stopped) timer = setTimeout(step, ms);
  };

  function step() {
    timer = null;
    const status = polled();
    const position = finite(status.time) ? status.time : null;
    if (isResizing()) {
      anchor = { media: position ?? anchor.media, wall: now() };
      schedule(CLOCK_RESIZING_STEP_MS);
      return;
    }
    const paused = Boolean(status.pause);
    if (position !== null && (Math.abs(position - anchor.media) > RESYNC_SECONDS || paused)) {
      anchor = { media: position, wall: now() };
    }
    const rate = finite(status.playbackRate) && status.playbackRate > 0 ? status.playbackRate : 1;
    const mediaTime =
      paused && position !== null ? position : anchor.media + ((now() - anchor.wall) / 1000) * rate;
    onTick(mediaTime, paused, rate);
    schedule(paused ? CLOCK_PAUSED_STEP_MS : CLOCK_STEP_MS);
  }

  schedule(CLOCK_FIRST_STEP_MS);
  return () => {
    stopped = true;
    if (timer !== null) clearTimeout(timer);
    timer = null;
  };
}
