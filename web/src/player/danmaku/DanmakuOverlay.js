// The danmaku scheduling engine: a plain class over the layer element.
//
// Each tick takes the comments due around the current overlay time (media
// time + offset), puts each on a lane and starts its animation; movement and
// fading then run without script work. When its animation ends, an element
// goes back to a pool. The web view keeps native memory for every animation
// it makes and every element put into the layer, which over an evening of
// comments adds up; so a pooled element stays in the layer, hidden, and keeps
// its one animation, whose keyframes and timing each new comment replaces.
//
// Times inside the engine (showAt, endAt) are overlay seconds, the same
// clock the ticks run on, so pausing (no ticks, animations paused with the
// player) keeps lanes and animations in step. An animation runs in wall
// seconds; at playback rate k one of them is k overlay seconds, and the lane
// times are kept in overlay seconds at every rate. A jump of the overlay
// time (a seek) moves the times of what is on screen by the same amount:
// those comments keep running where they are, and the lanes must go on
// describing them.

export const defaultDanmakuOptions = Object.freeze({
  enabled: false,
  opacity: 0.85,
  fontSize: 26,
  speed: 1,
  area: 0.5,
  offset: 0,
  blockTop: false,
  blockBottom: false,
  blockScroll: false,
});

export const MAX_PLACEMENTS_PER_TICK = 18;
// Room for more than the lanes ever hold at once, so that steady play puts
// no new element into the layer.
export const MAX_POOL_SIZE = 240;
const LOOK_BEHIND = 0.35;
const LOOK_AHEAD = 0.65;
const SEEK_MARGIN = 0.4;
const JUMP = 1.5;
// A fixed comment fades in, stays, and fades out.
const FIXED_LIFE = [
  { opacity: 0, offset: 0 },
  { opacity: 1, offset: 0.08 },
  { opacity: 1, offset: 0.92 },
  { opacity: 0, offset: 1 },
];

export function clampNumber(value, fallback, low, high) {
  const number = Number(value);
  if (!Number.isFinite(number)) return fallback;
  return Math.min(high, Math.max(low, number));
}

// The overlay options from a settings document (or the payload's player
// settings).
export function danmakuOptionsFromSettings(settings) {
  const s = settings || {};
  const d = defaultDanmakuOptions;
  return {
    enabled: Boolean(s.danmakuEnabled),
    opacity: clampNumber(s.danmakuOpacity, d.opacity, 0.1, 1),
    fontSize: clampNumber(s.danmakuFontSize, d.fontSize, 16, 48),
    speed: clampNumber(s.danmakuSpeed, d.speed, 0.5, 2),
    area: clampNumber(s.danmakuArea, d.area, 0.125, 1),
    offset: clampNumber(s.danmakuOffset, d.offset, -10, 10),
    blockTop: Boolean(s.danmakuBlockTop),
    blockBottom: Boolean(s.danmakuBlockBottom),
    blockScroll: Boolean(s.danmakuBlockScroll),
  };
}

export function isDanmakuModeBlocked(mode, options) {
  return (
    (mode === 'top' && Boolean(options.blockTop)) ||
    (mode === 'bottom' && Boolean(options.blockBottom)) ||
    (mode === 'scroll' && Boolean(options.blockScroll))
  );
}

// Binary search: the index of the first comment whose time is >= x.
export function findStartIndex(items, x) {
  let low = 0;
  let high = items.length;
  while (low < high) {
    const mid = (low + high) >>> 1;
    if (items[mid].time < x) low = mid + 1;
    else high = mid;
  }
  return low;
}

// A pooled element keeps its text node, which takes the new text.
function setText(el, text) {
  const node = el.firstChild;
  if (node && node.nodeType === Node.TEXT_NODE && !node.nextSibling) node.data = text;
  else el.textContent = text;
}

export class DanmakuOverlay {
  constructor(layer) {
    this.layer = layer;
    this.options = { ...defaultDanmakuOptions };
    this.items = [];
    this.pos = 0;
    this.lastTime = 0;
    this.pool = [];
    this.live = new Map();
    this.scrollTracks = [];
    this.fixedTracks = { top: [], bottom: [] };
    this.font = null;
    this.textContext = undefined;
    this.paused = false;
    // Each element's one animation, made when it shows its first comment.
    this.animations = new WeakMap();
  }

  setOptions(options) {
    const wasEnabled = this.options.enabled;
    this.options = { ...defaultDanmakuOptions, ...options };
    this.layer.style.height = `${Math.round(this.options.area * 100)}%`;
    this.layer.style.opacity = String(this.options.opacity);
    this.font = null;
    if (this.options.enabled !== wasEnabled) this.clear();
  }

  setItems(list, time = 0) {
    this.items = [...(list || [])].sort((a, b) => a.time - b.time);
    this.pos = this.findStartIndex(Math.max(0, time - SEEK_MARGIN));
    this.lastTime = Math.max(0, time);
    this.clear();
  }

  seek(mediaTime) {
    const r = Math.max(0, mediaTime + this.options.offset);
    this.pos = this.findStartIndex(r - SEEK_MARGIN);
    this.rebase(r - this.lastTime);
    this.lastTime = r;
  }

  rebase(delta) {
    if (!delta) return;
    for (const entry of this.live.values()) {
      entry.showAt += delta;
      entry.endAt += delta;
      entry.startedAt += delta;
    }
    for (const lanes of Object.values(this.fixedTracks)) {
      lanes.forEach((endAt, track) => {
        if (endAt !== undefined) lanes[track] = endAt + delta;
      });
    }
  }

  findStartIndex(x) {
    return findStartIndex(this.items, x);
  }

  // Returns the number of comments placed.
  tick(mediaTime, paused, rate) {
    this.setPaused(paused);
    if (!this.options.enabled || paused || this.items.length === 0) return 0;
    const r = Math.max(0, mediaTime + this.options.offset);
    if (Math.abs(r - this.lastTime) > JUMP || r < this.lastTime) {
      this.pos = this.findStartIndex(r - SEEK_MARGIN);
      this.rebase(r - this.lastTime);
    }
    this.lastTime = r;
    const items = this.items;
    while (this.pos < items.length && items[this.pos].time < r - LOOK_BEHIND) this.pos += 1;
    const rateNumber = Number(rate);
    const effectiveRate = Number.isFinite(rateNumber) ? Math.max(0.2, rateNumber) : 1;
    if (this.pos >= items.length || items[this.pos].time > r + LOOK_AHEAD) return 0;
    // The layer's size is read once, before this tick writes anything;
    // comments are measured off screen, so placing them never makes the
    // page lay out in between.
    this.measured = { lanes: this.trackCount(), viewWidth: this.viewWidth() };
    if (this.font === null) this.font = this.itemFont();
    let placed = 0;
    try {
      while (placed < MAX_PLACEMENTS_PER_TICK && this.pos < items.length && items[this.pos].time <= r + LOOK_AHEAD) {
        const comment = items[this.pos];
        this.pos += 1;
        if (this.insert(comment, r, effectiveRate)) placed += 1;
      }
    } finally {
      this.measured = null;
    }
    return placed;
  }

  // Pauses or resumes what is on screen with the player. The player calls
  // this as soon as its state changes; every tick says it again.
  setPaused(value) {
    const paused = Boolean(value);
    if (paused) this.layer.setAttribute('data-paused', '');
    else this.layer.removeAttribute('data-paused');
    if (paused === this.paused) return;
    this.paused = paused;
    for (const entry of this.live.values()) {
      const animation = this.animations.get(entry.el);
      if (!animation) continue;
      if (paused && animation.playState === 'running') animation.pause();
      else if (!paused && animation.playState === 'paused') animation.play();
    }
  }

  trackHeight() {
    return this.options.fontSize + 8;
  }

  trackCount() {
    if (this.measured) return this.measured.lanes;
    let height = this.layer.getBoundingClientRect().height;
    if (!height) height = window.innerHeight * this.options.area;
    return Math.max(1, Math.floor(Math.max(80, height) / this.trackHeight()));
  }

  acquire(comment, mode) {
    const el = this.pool.pop() || document.createElement('div');
    el.className = `danmaku-item danmaku-${mode}`;
    // Comment text comes from outside: it is only ever set as text.
    setText(el, comment.text);
    el.removeAttribute('style');
    const style = el.style;
    style.fontSize = `${this.options.fontSize}px`;
    // The colour was validated by the parser; the style property drops
    // anything a browser does not read as a colour, and then white applies.
    // colour literal: a comment's own colour is data, white is its default.
    style.color = comment.color || '#fff';
    // colour literal: as above.
    if (!style.color) style.color = '#fff';
    style.opacity = String(this.options.opacity);
    if (el.parentNode !== this.layer) this.layer.appendChild(el);
    return el;
  }

  insert(comment, now, rate) {
    const mode = comment.mode === 'top' || comment.mode === 'bottom' ? comment.mode : 'scroll';
    if (isDanmakuModeBlocked(mode, this.options)) return false;
    if (mode === 'scroll') return this.insertScroll(comment, now, rate);
    return this.insertFixed(comment, mode, now, rate);
  }

  shortestScrollTrack(count, now) {
    let best = 0;
    for (let track = 0; track < count; track += 1) {
      const entry = this.scrollTracks[track];
      if (!entry || entry.endAt <= now) return { track, latest: entry || null };
      if (entry.showAt < this.scrollTracks[best].showAt) best = track;
    }
    return { track: best, latest: this.scrollTracks[best] || null };
  }

  // Where a scroll entry's tail is now and how many overlay seconds it
  // still runs. An animation starts with the frame that first draws it,
  // which on a busy machine can be well after the tick placed it; the
  // animation's own progress says where the comment really is (reading it
  // lays nothing out). Without one, the progress is the one the overlay
  // time gives.
  whereNow(entry, now) {
    const planned = Math.min(1, Math.max(0, (now - entry.startedAt) / (entry.endAt - entry.startedAt)));
    let progress = planned;
    const animation = this.animations.get(entry.el);
    if (animation) {
      const current = Number(animation.currentTime);
      progress = Number.isFinite(current) ? Math.min(planned, Math.max(0, current / 1000 / entry.duration)) : 0;
    }
    const distance = entry.startX + entry.width;
    return {
      tail: entry.startX + entry.width - progress * distance,
      remaining: (1 - progress) * (entry.endAt - entry.startedAt),
    };
  }

  // Starts the comment's element on its run: the element's own animation,
  // made the first time and given the new keyframes and timing after that.
  // A reused one is paused and set back to its start before it plays, so
  // that, like a new animation, it starts with the next frame drawn rather
  // than at the time of the last one.
  animate(el, keyframes, seconds) {
    const timing = { duration: Math.max(0.1, seconds) * 1000, easing: 'linear', fill: 'forwards' };
    let animation = this.animations.get(el);
    if (animation) {
      animation.effect.setKeyframes(keyframes);
      animation.effect.updateTiming(timing);
      animation.pause();
      animation.currentTime = 0;
      animation.play();
      return;
    }
    animation = el.animate(keyframes, timing);
    this.animations.set(el, animation);
    // A finish event can arrive after the element was recycled and started
    // again; only a finish that still holds ends what the element shows.
    animation.onfinish = () => {
      if (animation.playState !== 'finished') return;
      const entry = this.live.get(el);
      if (entry) this.recycle(entry);
    };
    animation.oncancel = () => {
      const entry = this.live.get(el);
      if (entry) this.recycle(entry);
    };
  }

  // A comment joining a busy lane starts where it stays clear of the lane's
  // latest comment: behind that one's tail now, and far enough back not to
  // catch it up before it has left (comments of different lengths can run
  // at different speeds). While the lane's queue beyond the right edge is
  // within half the view, that is where it starts; a comment that would
  // have to start further out is dropped, as a fixed comment without a free
  // lane is, rather than drawn over another.
  // The font a comment is drawn in: bold, the option's size, the layer's
  // family.
  itemFont() {
    const family = getComputedStyle(this.layer).fontFamily || 'sans-serif';
    return `700 ${this.options.fontSize}px ${family}`;
  }

  // A comment's width. Where the page can measure text off screen this
  // needs no layout; laying the page out for every comment placed would
  // cost more than all the rest of a tick.
  measureWidth(el) {
    if (this.textContext === undefined) {
      this.textContext = null;
      if (typeof OffscreenCanvas === 'function') {
        try {
          this.textContext = new OffscreenCanvas(1, 1).getContext('2d');
        } catch {
          this.textContext = null;
        }
      }
    }
    if (this.textContext && this.font) {
      this.textContext.font = this.font;
      return this.textContext.measureText(el.textContent).width;
    }
    return el.getBoundingClientRect().width;
  }

  viewWidth() {
    if (this.measured) return this.measured.viewWidth;
    return Math.max(1, window.innerWidth, this.layer.getBoundingClientRect().width);
  }

  insertScroll(comment, now, rate) {
    const { track, latest } = this.shortestScrollTrack(this.trackCount(), now);
    const viewWidth = this.viewWidth();
    // A lane whose queue already reaches past the limit takes nothing, and
    // the comment is not even measured.
    const ahead = latest && latest.endAt > now ? this.whereNow(latest, now) : null;
    const tail = ahead ? ahead.tail : 0;
    if (tail > viewWidth * 1.5 + 0.5) return false;
    const el = this.acquire(comment, 'scroll');
    const width = this.measureWidth(el) + 24;
    const span = viewWidth + width;
    const base = Math.min(18, Math.max(9, span / 120));
    const crossing = Math.max(5.5, base / Math.max(0.5, this.options.speed * rate));
    // Pixels per overlay second.
    const velocity = span / (crossing * rate);
    let startX = viewWidth;
    if (ahead) {
      startX = Math.max(viewWidth, tail, ahead.remaining * velocity);
      if (startX > viewWidth * 1.5 + 0.5) {
        this.release(el);
        return false;
      }
    }
    const distance = startX + width;
    const duration = (crossing * distance) / span;
    const overlayDuration = duration * rate;
    const entry = {
      el,
      mode: 'scroll',
      track,
      showAt: now + (overlayDuration * (distance - viewWidth)) / distance,
      endAt: now + overlayDuration,
      startedAt: now,
      duration,
      startX,
      width,
      velocity,
    };
    const style = el.style;
    style.top = `${track * this.trackHeight() + 2}px`;
    style.left = `${startX}px`;
    style.transform = 'translate3d(0,0,0)';
    this.live.set(el, entry);
    this.animate(el, [{ transform: 'translate3d(0,0,0)' }, { transform: `translate3d(${-distance}px,0,0)` }], duration);
    this.scrollTracks[track] = entry;
    return true;
  }

  emptyFixedTrack(mode, now) {
    const lanes = this.fixedTracks[mode];
    const count = this.trackCount();
    for (let track = 0; track < count; track += 1) {
      if (lanes[track] === undefined || lanes[track] <= now) return track;
    }
    return -1;
  }

  insertFixed(comment, mode, now, rate) {
    const track = this.emptyFixedTrack(mode, now);
    if (track < 0) return false;
    const life = Math.max(2.4, 4.5 / Math.max(0.5, this.options.speed * rate));
    const el = this.acquire(comment, mode);
    const entry = { el, mode, track, showAt: now, endAt: now + life * rate, startedAt: now, duration: life };
    this.fixedTracks[mode][track] = entry.endAt;
    const style = el.style;
    style.left = '50%';
    style.maxWidth = '92%';
    style.textAlign = 'center';
    style.transform = 'translateX(-50%)';
    style[mode] = `${track * this.trackHeight() + 2}px`;
    this.live.set(el, entry);
    this.animate(el, FIXED_LIFE, life);
    return true;
  }

  recycle(entry) {
    const el = entry.el;
    if (this.live.get(el) !== entry) return;
    this.live.delete(el);
    this.release(el);
    if (entry.mode === 'scroll' && this.scrollTracks[entry.track] === entry) this.scrollTracks[entry.track] = undefined;
  }

  // An element back to its empty state and into the pool while it has room:
  // it stays in the layer, hidden, its animation stopped where it was.
  release(el) {
    const animation = this.animations.get(el);
    if (animation && animation.playState === 'running') animation.pause();
    setText(el, '');
    el.className = 'danmaku-item';
    el.removeAttribute('style');
    el.style.visibility = 'hidden';
    if (this.pool.length < MAX_POOL_SIZE) this.pool.push(el);
    else this.discard(el);
  }

  discard(el) {
    const animation = this.animations.get(el);
    this.animations.delete(el);
    if (animation) {
      animation.oncancel = null;
      animation.cancel();
    }
    el.remove();
  }

  liveCount() {
    return this.live.size;
  }

  clear() {
    for (const entry of [...this.live.values()]) this.recycle(entry);
    this.scrollTracks = [];
    this.fixedTracks = { top: [], bottom: [] };
  }

  destroy() {
    this.clear();
    this.pool.forEach((el) => this.discard(el));
    this.pool = [];
  }
}
