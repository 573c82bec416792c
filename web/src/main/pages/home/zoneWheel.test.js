import { afterEach, describe, expect, it, vi } from 'vitest';
import { attachZoneWheel, initialWheel, wheelStep } from './zoneWheel.js';

// Plays wheel events [time ms, deltaY] from a zone; answers the zone after each.
function play(events, { zone = 0, libraryTop = 0 } = {}) {
  let wheel = initialWheel();
  let current = zone;
  return events.map(([now, deltaY]) => {
    ({ wheel, zone: current } = wheelStep(wheel, { now, deltaY, zone: current, libraryTop }));
    return current;
  });
}

describe('zone wheel rule', () => {
  it.each([
    [
      'three notches of 60 switch one zone',
      [
        [1000, 60],
        [1010, 60],
        [1020, 60],
      ],
      {},
      [0, 0, 1],
    ],
    [
      '170, a long pause, then 10 more switch',
      [
        [1000, 170],
        [900000, 10],
      ],
      {},
      [0, 1],
    ],
    [
      'deltas within 620 ms of a switch are dropped',
      [
        [1000, 200],
        [1300, 200],
        [1619, 200],
        [1620, 100],
        [1700, 80],
      ],
      {},
      [1, 1, 1, 1, 2],
    ],
    [
      'no zone above the first, but the cooldown still starts',
      [
        [1000, -200],
        [1100, 200],
        [1620, 180],
      ],
      {},
      [0, 0, 1],
    ],
    ['no zone below the last', [[1000, 400]], { zone: 2 }, [2]],
    [
      'up from the scrolled library scrolls it, no switch',
      [
        [1000, -180],
        [1010, -300],
      ],
      { zone: 2, libraryTop: 300 },
      [2, 2],
    ],
    [
      'up from the library top (within 2 px) switches',
      [
        [1000, -100],
        [1010, -80],
      ],
      { zone: 2, libraryTop: 2 },
      [2, 1],
    ],
    [
      'opposite deltas cancel out',
      [
        [1000, 150],
        [1010, -150],
        [1020, 170],
      ],
      {},
      [0, 0, 0],
    ],
    ['down from zone 1', [[1000, 180]], { zone: 1 }, [2]],
  ])('%s', (_name, events, start, zones) => {
    expect(play(events, start)).toEqual(zones);
  });

  it('sets no cooldown when the library takes the wheel', () => {
    const { wheel } = wheelStep(initialWheel(), { now: 50, deltaY: -200, zone: 2, libraryTop: 300 });
    expect(wheel).toEqual({ accumulator: 0, cooldownUntil: 0 });
  });
});

describe('window wheel listener', () => {
  afterEach(() => {
    document.body.innerHTML = '';
  });

  it('ignores the exempt regions and keeps its values across re-attachment', () => {
    document.body.innerHTML = `
      <div class="zone-three"></div>
      <div class="continue-layer"><div id="rail"></div></div>
      <div class="calendar-timeline-section"><i id="timeline"></i></div>
      <div id="plain"></div>`;
    let now = 1000;
    let zone = 0;
    const wheelRef = { current: initialWheel() };
    const setZone = vi.fn((next) => {
      zone = next;
    });
    const wheel = (id, deltaY) =>
      document.getElementById(id).dispatchEvent(new WheelEvent('wheel', { deltaY, bubbles: true }));
    const options = { wheelRef, getZone: () => zone, setZone, clock: () => now };

    let detach = attachZoneWheel(window, options);
    wheel('rail', 500);
    wheel('timeline', 500);
    expect(setZone).not.toHaveBeenCalled();
    wheel('plain', 100);
    detach();
    detach = attachZoneWheel(window, options);
    wheel('plain', 80);
    expect(setZone).toHaveBeenLastCalledWith(1);
    now += 100;
    wheel('plain', 400);
    expect(zone).toBe(1);
    detach();
    now += 1000;
    wheel('plain', 400);
    expect(setZone).toHaveBeenCalledTimes(1);
  });
});
