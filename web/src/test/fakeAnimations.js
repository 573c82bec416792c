// The part of the Web Animations API that the danmaku engine uses, which
// jsdom lacks. Time does not run by itself: a test sets an animation's
// currentTime (milliseconds) as frames would, and finishes or cancels it.

class FakeEffect {
  constructor(target, keyframes, timing) {
    this.target = target;
    this.keyframes = keyframes;
    this.timing = { ...timing };
  }

  setKeyframes(keyframes) {
    this.keyframes = keyframes;
  }

  updateTiming(timing) {
    this.timing = { ...this.timing, ...timing };
  }

  getTiming() {
    return this.timing;
  }
}

class FakeAnimation {
  constructor(target, keyframes, timing) {
    this.effect = new FakeEffect(target, keyframes, timing);
    this.playState = 'running';
    this.currentTime = 0;
    this.onfinish = null;
    this.oncancel = null;
  }

  play() {
    if (this.playState === 'finished') this.currentTime = 0;
    this.playState = 'running';
  }

  pause() {
    if (this.playState !== 'idle') this.playState = 'paused';
  }

  finish() {
    this.currentTime = this.effect.timing.duration;
    this.playState = 'finished';
    if (this.onfinish) this.onfinish();
  }

  cancel() {
    this.currentTime = null;
    this.playState = 'idle';
    if (this.oncancel) this.oncancel();
  }
}

// Installs Element.prototype.animate; returns what the test reads back.
export function installFakeAnimations() {
  const made = [];
  const had = Object.prototype.hasOwnProperty.call(Element.prototype, 'animate');
  const previous = Element.prototype.animate;
  Element.prototype.animate = function animate(keyframes, timing) {
    const animation = new FakeAnimation(this, keyframes, timing);
    made.push(animation);
    return animation;
  };
  return {
    made,
    // The latest animation made on `el`.
    of: (el) => made.findLast((animation) => animation.effect.target === el),
    uninstall() {
      if (had) Element.prototype.animate = previous;
      else delete Element.prototype.animate;
    },
  };
}
