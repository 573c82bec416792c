// The overlay clock: a smooth media time between the once-a-second status
// polls. It keeps an anchor (media time, wall-clock time) and runs the time
// on from it at the playback rate.
//
// A polled position is true at the moment of its poll, not at the moment a
// step reads it, so the anchor takes the poll's own time; and the poll is
// compared with what the clock itself said at that moment. Only a
// disagreement of more than 1.2 s (a seek, a stall) moves the anchor. Were
// the anchor moved to a stale position at every poll, the time would step
// back by up to a second each time, and the engine would offer the comments
// of that second again.

export const CLOCK_FIRST_STEP_MS = 50;
export const CLOCK_STEP_MS = 100;
export const CLOCK_PAUSED_STEP_MS = 250;
export const CLOCK_RESIZING_STEP_MS = 240;
const RESYNC_SECONDS = 1.2;

const finite = (value) => typeof value === 'number' && Number.isFinite(value);
const defaultNow = () => (typeof performance !== 'undefined' ? performance.now() : Date.now());

// readStatus() gives the last polled status ({time, pause, playbackRate}) or
// null; readPolledAt() the time (on the `now` clock, in ms) at which it was
// polled, 0 when unknown; isResizing() whether the window is being resized;
// onTick(mediaTime, paused, rate) feeds the overlay. Returns the stop
// function.
export function startDanmakuClock({
  readStatus,
  readPolledAt = () => 0,
  isResizing = () => false,
  onTick,
  now = defaultNow,
}) {
  const polled = () => readStatus() || {};
  const polledAt = () => {
    const at = readPolledAt();
    return finite(at) && at > 0 ? Math.min(at, now()) : now();
  };
  const first = polled();
  const rateOf = (status) => (finite(status.playbackRate) && status.playbackRate > 0 ? status.playbackRate : 1);
  let anchor = { media: finite(first.time) ? first.time : 0, wall: polledAt(), rate: rateOf(first), paused: false };
  let timer = null;
  let stopped = false;

  const running = (wall) => anchor.media + ((wall - anchor.wall) / 1000) * anchor.rate;

  const schedule = (ms) => {
    if (!stopped) timer = setTimeout(step, ms);
  };

  function step() {
    timer = null;
    const status = polled();
    const position = finite(status.time) ? status.time : null;
    const rate = rateOf(status);
    if (isResizing()) {
      anchor = position === null ? { ...anchor, wall: now() } : { media: position, wall: polledAt(), rate, paused: false };
      schedule(CLOCK_RESIZING_STEP_MS);
      return;
    }
    const paused = Boolean(status.pause);
    if (paused) {
      anchor = { media: position ?? anchor.media, wall: now(), rate, paused: true };
    } else if (position !== null && anchor.paused) {
      anchor = { media: position, wall: polledAt(), rate, paused: false };
    } else {
      if (rate !== anchor.rate) {
        const wall = now();
        anchor = { media: running(wall), wall, rate, paused: false };
      }
      if (position !== null) {
        const at = polledAt();
        if (Math.abs(position - running(at)) > RESYNC_SECONDS) anchor = { media: position, wall: at, rate, paused: false };
      }
    }
    const mediaTime = paused && position !== null ? position : running(now());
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
