// Runs the danmaku engine inside a real page, with the page's own style
// sheet, under a scripted media clock. danmaku_scenario.h prepends the
// sources of DanmakuOverlay.js and clock.js (their `export` words removed),
// then calls
//   startDanmakuScenario(name, config)
// which returns at once; the figures appear in window.__danmakuScenario
// ({done, result} or {done, error}) when the run is over.
//
// Scenarios:
//   invariants  lanes never overlap, the pool stays within its bound,
//               pausing stops movement, hiding the layer keeps the
//               animations, and after 10,000 comments (with seeks, pauses,
//               hides and a display:none in between) nothing is left over
//               and no element was put into the layer twice
//   load        `rate` comments offered per second for `seconds`: tick times,
//               long tasks, frame intervals, peak live elements

/* global DanmakuOverlay, MAX_POOL_SIZE, startDanmakuClock */

function danmakuPercentile(values, p) {
  if (values.length === 0) return 0;
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
}

function danmakuSleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// Two frames after `ms`: by then the page has drawn what came before. A page
// that draws no frame for 10 s fails the scenario, in its phase, rather
// than holding it.
function danmakuFrames(ms) {
  return danmakuSleep(ms).then(
    () =>
      new Promise((resolve, reject) => {
        const limit = setTimeout(() => reject(new Error('no frame drawn within 10 s')), 10000);
        requestAnimationFrame(() =>
          requestAnimationFrame(() => {
            clearTimeout(limit);
            resolve();
          }),
        );
      }),
  );
}

// The phase the scenario is in, with what it last saw, where the caller's
// poll finds it: a run that does not finish says where it stopped.
function danmakuPhase(name, seen = {}) {
  const state = window.__danmakuScenario;
  const now = performance.now();
  if (state.phase !== name) {
    if (state.phase) state.phases[state.phase] = Math.round(now - state.phaseStartedAt);
    state.phase = name;
    state.phaseStartedAt = now;
  }
  state.seen = { ...seen, phaseMs: Math.round(now - state.phaseStartedAt) };
}

const DANMAKU_WORDS = ['哈哈哈', '前方高能', '这段太好看了', 'awsl', '名场面', '泪目', '好家伙', 'OP 燃起来了', '又来了', '233333'];

// `count` comments, `perSecond` of media time, a mix of scroll (80 %), top
// and bottom; texts of 2 to 24 characters.
function danmakuComments(count, perSecond, start = 0) {
  const out = [];
  for (let i = 0; i < count; i += 1) {
    const word = DANMAKU_WORDS[i % DANMAKU_WORDS.length];
    const repeat = 1 + ((i * 7) % 4);
    const mode = i % 10 === 3 ? 'top' : i % 10 === 7 ? 'bottom' : 'scroll';
    out.push({ id: `b${i}`, time: start + i / perSecond, text: `${word}${' '.repeat(i % 2)}${word}`.repeat(repeat).slice(0, 24), mode, color: i % 5 === 0 ? '#8ee7ff' : undefined });
  }
  return out;
}

// A player shell and its layer over the page, styled by the real sheet.
function danmakuStage() {
  const shell = document.createElement('div');
  shell.className = 'player-shell';
  shell.style.cssText = 'position:fixed;inset:0;z-index:2147483000;background:#101018;';
  const layer = document.createElement('div');
  layer.className = 'danmaku-layer';
  layer.setAttribute('aria-hidden', 'true');
  shell.appendChild(layer);
  document.body.appendChild(shell);
  return { shell, layer };
}

// A media clock that the scenario moves: playing at `rate`, paused, or
// moved to a new position. status() is what a poll of the player reports.
function danmakuScriptedMedia(startAt = 0) {
  let anchor = { time: startAt, wall: performance.now() };
  let rate = 1;
  let paused = false;
  const position = () => (paused ? anchor.time : anchor.time + ((performance.now() - anchor.wall) / 1000) * rate);
  return {
    status: () => ({ time: position(), pause: paused, playbackRate: rate }),
    seek(time) {
      anchor = { time, wall: performance.now() };
    },
    setPaused(value) {
      anchor = { time: position(), wall: performance.now() };
      paused = value;
    },
    setRate(value) {
      anchor = { time: position(), wall: performance.now() };
      rate = value;
    },
  };
}

// The player's side of the clock: a poll every second into a status slot.
function danmakuRunClock(overlay, media, { onTick } = {}) {
  const slot = { status: media.status(), at: performance.now() };
  const poll = setInterval(() => {
    slot.status = media.status();
    slot.at = performance.now();
  }, 1000);
  const stop = startDanmakuClock({
    readStatus: () => slot.status,
    readPolledAt: () => slot.at,
    onTick: (time, paused, rate) => {
      const begin = performance.now();
      const placed = overlay.tick(time, paused, rate);
      if (onTick) onTick(performance.now() - begin, placed);
    },
  });
  return {
    repoll() {
      slot.status = media.status();
      slot.at = performance.now();
    },
    stop() {
      clearInterval(poll);
      stop();
    },
  };
}

// Pairs of scroll comments in one lane whose boxes overlap where the layer
// shows them, now. A comment that has run off the left edge stays there
// until its animation's end is handled, which on a busy machine can be a
// while; the comment behind it passing under it overlaps nothing anyone
// sees, so only the parts inside the layer count.
function danmakuOverlaps(layer) {
  const view = layer.getBoundingClientRect();
  const lanes = new Map();
  for (const el of layer.querySelectorAll('.danmaku-scroll')) {
    const rect = el.getBoundingClientRect();
    const left = Math.max(rect.left, view.left);
    const right = Math.min(rect.right, view.right);
    if (right - left <= 0) continue;
    if (!lanes.has(el.style.top)) lanes.set(el.style.top, []);
    lanes.get(el.style.top).push({ left, right });
  }
  let overlaps = 0;
  let closest = Infinity;
  for (const rects of lanes.values()) {
    rects.sort((a, b) => a.left - b.left);
    for (let i = 1; i < rects.length; i += 1) {
      const gap = rects[i].left - rects[i - 1].right;
      closest = Math.min(closest, gap);
      if (gap < -1) overlaps += 1;
    }
  }
  return { overlaps, closest: closest === Infinity ? null : Math.round(closest * 10) / 10 };
}

function danmakuWatchElements(layer) {
  const seen = new WeakSet();
  let distinct = 0;
  let insertions = 0;
  const observer = new MutationObserver((records) => {
    for (const record of records) {
      for (const node of record.addedNodes) {
        insertions += 1;
        if (!seen.has(node)) {
          seen.add(node);
          distinct += 1;
        }
      }
    }
  });
  observer.observe(layer, { childList: true });
  return {
    get distinct() {
      return distinct;
    },
    get insertions() {
      return insertions;
    },
    stop: () => observer.disconnect(),
  };
}

async function danmakuDrain(overlay, limitMs) {
  const until = performance.now() + limitMs;
  while (overlay.liveCount() > 0 && performance.now() < until) {
    await danmakuSleep(100);
    danmakuPhase('drain', { live: overlay.liveCount() });
  }
}

async function danmakuInvariants(config) {
  const { shell, layer } = danmakuStage();
  const overlay = new DanmakuOverlay(layer);
  const result = { window: { width: window.innerWidth, height: window.innerHeight }, poolBound: MAX_POOL_SIZE };
  overlay.setOptions({ enabled: true, fontSize: 24, area: 0.5 });
  result.lanes = overlay.trackCount();

  // 0. Comments are measured off screen: the widths must be the ones the
  //    page lays out.
  danmakuPhase('measure');
  {
    overlay.font = overlay.itemFont();
    let worst = 0;
    for (const text of ['awsl', '前方高能前方高能', 'OP 燃起来了 OP', '😂😂 233333', 'W'.repeat(40)]) {
      const el = overlay.acquire({ text }, 'scroll');
      worst = Math.max(worst, Math.abs(overlay.measureWidth(el) - el.getBoundingClientRect().width));
      overlay.release(el);
    }
    result.measure = { offScreen: Boolean(overlay.textContext), worstDifferencePx: Math.round(worst * 100) / 100 };
  }

  // 1. Lanes at a steady load: 30 comments a second for 12 s, then a
  //    seek back and one forward, with the geometry sampled every 150 ms.
  danmakuPhase('steady');
  {
    const media = danmakuScriptedMedia(0);
    overlay.setItems(danmakuComments(900, 30), 0);
    const clock = danmakuRunClock(overlay, media);
    let overlaps = 0;
    let closest = Infinity;
    let samples = 0;
    let peakLive = 0;
    let poolPeak = 0;
    const sample = () => {
      const seen = danmakuOverlaps(layer);
      overlaps += seen.overlaps;
      if (seen.closest !== null) closest = Math.min(closest, seen.closest);
      samples += 1;
      peakLive = Math.max(peakLive, overlay.liveCount());
      poolPeak = Math.max(poolPeak, overlay.pool.length);
      danmakuPhase('steady', { samples, overlaps, live: overlay.liveCount(), media: media.status().time });
    };
    for (let i = 0; i < 40; i += 1) {
      await danmakuSleep(150);
      sample();
    }
    media.seek(3);
    clock.repoll();
    for (let i = 0; i < 20; i += 1) {
      await danmakuSleep(150);
      sample();
    }
    media.seek(20);
    clock.repoll();
    for (let i = 0; i < 20; i += 1) {
      await danmakuSleep(150);
      sample();
    }
    clock.stop();
    result.steady = { samples, overlaps, closestGapPx: closest, peakLive, poolPeak, placed: overlay.liveCount() };
    overlay.clear();
  }

  // 2. Pause stops movement, by a tick and by the player's pause before a
  //    tick; resuming continues. Hiding the layer while the window resizes
  //    keeps the animations running.
  danmakuPhase('pause');
  {
    overlay.setItems(danmakuComments(40, 20), 0);
    overlay.tick(0.5, false, 1);
    overlay.tick(1, false, 1);
    await danmakuFrames(200);
    const lefts = () => Array.from(layer.querySelectorAll('.danmaku-scroll'), (el) => el.getBoundingClientRect().left);
    const moved = (a, b) => a.reduce((most, x, i) => Math.max(most, Math.abs(x - b[i])), 0);
    overlay.tick(1, true, 1);
    await danmakuFrames(50);
    const pausedAt = lefts();
    await danmakuFrames(600);
    const byAttribute = moved(pausedAt, lefts());
    overlay.tick(1, false, 1);
    shell.classList.add('is-paused');
    overlay.setPaused(true);
    await danmakuFrames(50);
    const playerPausedAt = lefts();
    await danmakuFrames(600);
    const byPlayer = moved(playerPausedAt, lefts());
    shell.classList.remove('is-paused');
    overlay.setPaused(false);
    const resumedAt = lefts();
    await danmakuFrames(400);
    const afterResume = moved(resumedAt, lefts());

    danmakuPhase('hide');
    const running = () => document.getAnimations().filter((a) => a.playState === 'running').length;
    const animationsBefore = running();
    const liveBefore = overlay.liveCount();
    shell.classList.add('is-resizing');
    await danmakuFrames(300);
    const hiddenVisibility = getComputedStyle(layer).visibility;
    const animationsHidden = running();
    const liveHidden = overlay.liveCount();
    shell.classList.remove('is-resizing');
    result.pause = {
      comments: pausedAt.length,
      movedWhilePausedByAttributePx: byAttribute,
      movedWhilePausedByPlayerPx: byPlayer,
      movedAfterResumePx: afterResume,
    };
    result.hide = { visibility: hiddenVisibility, animationsBefore, animationsHidden, liveBefore, liveHidden };
    overlay.clear();
  }

  // 3. 10,000 comments at 4x: 100 a second of media time, 400 offered a
  //    second, with seeks, a pause, a hide and a switch off and on between.
  danmakuPhase('leak');
  {
    const watch = danmakuWatchElements(layer);
    const media = danmakuScriptedMedia(0);
    media.setRate(4);
    overlay.setItems(danmakuComments(10000, 100), 0);
    let placed = 0;
    let peakLive = 0;
    let poolPeak = 0;
    const clock = danmakuRunClock(overlay, media, {
      onTick: (_ms, count) => {
        placed += count;
        peakLive = Math.max(peakLive, overlay.liveCount());
        poolPeak = Math.max(poolPeak, overlay.pool.length);
      },
    });
    const step = async (ms) => {
      const until = performance.now() + ms;
      while (performance.now() < until) {
        await danmakuSleep(100);
        poolPeak = Math.max(poolPeak, overlay.pool.length);
        danmakuPhase('leak', { placed, live: overlay.liveCount(), media: media.status().time });
      }
    };
    await step(4000);
    media.seek(5);
    clock.repoll();
    await step(3000);
    media.setPaused(true);
    clock.repoll();
    await step(1000);
    media.setPaused(false);
    clock.repoll();
    shell.classList.add('is-resizing');
    await step(1500);
    shell.classList.remove('is-resizing');
    // Taken out of rendering after all: what runs meanwhile still ends and
    // returns its elements (the drain below sees to it).
    layer.style.display = 'none';
    await step(1000);
    layer.style.display = '';
    overlay.setOptions({ enabled: false, fontSize: 24, area: 0.5 });
    overlay.setOptions({ enabled: true, fontSize: 24, area: 0.5 });
    while (media.status().time < 100.5) await step(500);
    // A comment whose moment has passed is not placed late, so a machine
    // that gives few frames places fewer of the 10,000: the comments run
    // again from the seek's point until enough went through the pool to
    // have reused it many times over.
    const enough = 500;
    const roundsEnd = performance.now() + 90000;
    while (placed < enough && performance.now() < roundsEnd) {
      media.seek(5);
      clock.repoll();
      while (media.status().time < 100.5 && placed < enough) await step(500);
    }
    clock.stop();
    danmakuPhase('drain', { placed, live: overlay.liveCount() });
    await danmakuDrain(overlay, 30000);
    watch.stop();
    result.leak = {
      comments: 10000,
      placed,
      peakLive,
      poolPeak,
      distinctElements: watch.distinct,
      insertions: watch.insertions,
      liveAfter: overlay.liveCount(),
      childrenAfter: layer.children.length,
      shownInDocument: document.querySelectorAll('.danmaku-scroll, .danmaku-top, .danmaku-bottom').length,
      poolAfter: overlay.pool.length,
      lanesHeld: overlay.scrollTracks.filter(Boolean).length,
    };
  }

  danmakuPhase('destroy');
  overlay.destroy();
  result.destroyed = { pool: overlay.pool.length, children: layer.children.length };
  shell.remove();
  return result;
}

async function danmakuLoad(config) {
  const rate = config.rate ?? 50;
  const seconds = config.seconds || 60;
  danmakuPhase('load');
  const { layer } = danmakuStage();
  const overlay = new DanmakuOverlay(layer);
  overlay.setOptions({ enabled: true, ...(config.options || {}) });
  overlay.setItems(rate > 0 ? danmakuComments(Math.ceil(rate * (seconds + 2)), rate) : [], 0);
  const media = danmakuScriptedMedia(0);
  const ticks = [];
  let placed = 0;
  let peakLive = 0;
  const clock = danmakuRunClock(overlay, media, {
    onTick: (ms, count) => {
      ticks.push(ms);
      placed += count;
      peakLive = Math.max(peakLive, overlay.liveCount());
    },
  });

  const frames = [];
  let lastFrame = null;
  let framing = true;
  const frame = (at) => {
    if (lastFrame !== null) frames.push(at - lastFrame);
    lastFrame = at;
    if (framing) requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);

  const longTasks = [];
  let observer = null;
  const supported = typeof PerformanceObserver !== 'undefined' && (PerformanceObserver.supportedEntryTypes || []).includes('longtask');
  if (supported) {
    observer = new PerformanceObserver((list) => list.getEntries().forEach((entry) => longTasks.push(entry.duration)));
    observer.observe({ entryTypes: ['longtask'] });
  }
  // Where the engine has no long-task entries, a 10 ms timer that fires
  // more than 50 ms late shows a task that held the page that long.
  const stalls = [];
  let expected = performance.now() + 10;
  const watchdog = setInterval(() => {
    const late = performance.now() - expected;
    if (late > 50) stalls.push(late);
    expected = performance.now() + 10;
  }, 10);

  await danmakuSleep(seconds * 1000);
  clock.stop();
  framing = false;
  clearInterval(watchdog);
  if (observer) observer.disconnect();
  const round = (x) => Math.round(x * 1000) / 1000;
  const result = {
    offeredPerSecond: rate,
    seconds,
    placedPerSecond: round(placed / seconds),
    ticks: ticks.length,
    tickP50Ms: round(danmakuPercentile(ticks, 50)),
    tickP95Ms: round(danmakuPercentile(ticks, 95)),
    tickMaxMs: round(Math.max(0, ...ticks)),
    longTaskApi: supported,
    longTasksOver50Ms: supported ? longTasks.filter((d) => d > 50).length : null,
    stallsOver50Ms: stalls.length,
    worstStallMs: round(Math.max(0, ...stalls)),
    frames: frames.length,
    frameP50Ms: round(danmakuPercentile(frames, 50)),
    frameP95Ms: round(danmakuPercentile(frames, 95)),
    frameMaxMs: round(Math.max(0, ...frames)),
    peakLive,
    lanes: overlay.trackCount(),
    window: { width: window.innerWidth, height: window.innerHeight },
  };
  overlay.destroy();
  layer.parentElement.remove();
  return result;
}

function startDanmakuScenario(name, config) {
  const state = { done: false, phase: null, phaseStartedAt: performance.now(), phases: {}, seen: {} };
  window.__danmakuScenario = state;
  const run = name === 'load' ? danmakuLoad : danmakuInvariants;
  run(config || {}).then(
    (result) => {
      danmakuPhase('done');
      window.__danmakuScenario = { done: true, result, phases: state.phases };
    },
    (error) => {
      const text = error && error.message ? `${error.message}; ${error.stack}` : String(error);
      window.__danmakuScenario = { done: true, error: text, phase: state.phase, seen: state.seen, phases: state.phases };
    },
  );
  return true;
}
