// The wheel rule between the three home zones. Wheel distance adds up until
// it passes the threshold (no time decay), then one zone switch follows and
// a cooldown drops what the same flick still delivers. The accumulator and
// the cooldown end live outside the rendered state; this module only
// computes the next values.
import { ZONE_SWITCH_COOLDOWN_MS, ZONE_WHEEL_THRESHOLD } from '../../../texts.js';

export const ZONE_COUNT = 3;

// Regions that use the wheel for themselves.
export const WHEEL_EXEMPT_SELECTOR =
  '.calendar-timeline-section, .calendar-floating-card, .calendar-detail-page, .continue-layer';

export function initialWheel() {
  return { accumulator: 0, cooldownUntil: 0 };
}

// One wheel event. `libraryTop` is zone 2's scroll position. Answers the
// next wheel values and the zone to show (the same zone when nothing moves).
export function wheelStep(wheel, { now, deltaY, zone, libraryTop = 0 }) {
  if (now < wheel.cooldownUntil) return { wheel, zone };
  const accumulator = wheel.accumulator + (Number(deltaY) || 0);
  if (Math.abs(accumulator) < ZONE_WHEEL_THRESHOLD) return { wheel: { ...wheel, accumulator }, zone };
  const direction = accumulator > 0 ? 1 : -1;
  if (zone === 2 && direction === -1 && libraryTop > 2) {
    // The wheel scrolls the library back up first.
    return { wheel: { ...wheel, accumulator: 0 }, zone };
  }
  const next = Math.max(0, Math.min(ZONE_COUNT - 1, zone + direction));
  return { wheel: { accumulator: 0, cooldownUntil: now + ZONE_SWITCH_COOLDOWN_MS }, zone: next };
}

export function isWheelExempt(target) {
  return Boolean(target && typeof target.closest === 'function' && target.closest(WHEEL_EXEMPT_SELECTOR));
}

// Listens to the window's wheel (passive: native scrolling stays) while
// `active`. `wheelRef.current` holds the wheel values across re-attachments;
// `getZone` and `setZone` read and set the zone in view.
export function attachZoneWheel(win, { wheelRef, getZone, setZone, clock = () => performance.now() }) {
  const onWheel = (event) => {
    if (isWheelExempt(event.target)) return;
    const zone = getZone();
    const library = win.document.querySelector('.zone-three');
    const result = wheelStep(wheelRef.current, {
      now: clock(),
      deltaY: event.deltaY,
      zone,
      libraryTop: library ? library.scrollTop : 0,
    });
    wheelRef.current = result.wheel;
    if (result.zone !== zone) setZone(result.zone);
  };
  win.addEventListener('wheel', onWheel, { passive: true });
  return () => win.removeEventListener('wheel', onWheel, { passive: true });
}
