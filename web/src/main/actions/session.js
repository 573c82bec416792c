// One window's running actions: the store, its references and the timers
// the actions start, all cleared together when the window's tree goes.
// Every action module takes the session as its first argument, so a test
// builds one over a fresh store and drives the actions without React.
export function createSession(store) {
  const timers = new Set();
  let disposed = false;

  function later(ms, callback) {
    const timer = setTimeout(() => {
      timers.delete(timer);
      if (!disposed) callback();
    }, ms);
    timers.add(timer);
    return timer;
  }

  return {
    store,
    refs: store.refs,
    get: () => store.getState(),
    set: (patch) => store.setState(patch),
    later,
    sleep: (ms) => new Promise((resolve) => later(ms, resolve)),
    cancel(timer) {
      clearTimeout(timer);
      timers.delete(timer);
    },
    isDisposed: () => disposed,
    revive() {
      disposed = false;
    },
    dispose() {
      disposed = true;
      timers.forEach((timer) => clearTimeout(timer));
      timers.clear();
    },
    // The toast on show (its timer, and whether it is a notice that an
    // empty message must not take away).
    toast: { timer: null, noticeShown: false },
    // The view switches still waiting for their leaving step.
    viewTimers: new Set(),
    // The newest resource lookup of the picker.
    candidateLookup: 0,
  };
}
