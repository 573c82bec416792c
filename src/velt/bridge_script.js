// Injected by the shell into the main frame of its own pages before any page
// script runs. It is one function expression: the shell calls it with the
// page's configuration ({label}), tests call it with a fake `post`.
//
// It gives the page the shell's internal interface (__VELT_INTERNALS__:
// invoke, listen, dispatch, metadata) and the global page API object
// (__VELT__), and turns presses on drag regions into native window moves.
function (config) {
  'use strict';
  if (window.__VELT_INTERNALS__) return;

  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.velt;
  const post = config.post || (handler ? (message) => handler.postMessage(message) : null);
  const label = String(config.label || '');

  // The shell's answer, {"ok": value} or {"err": text} as JSON text. It
  // comes as the message of the post's rejection (the shell answers that
  // way so that no script context has to outlive a slow call); a plain
  // value is taken too.
  function answerOf(text) {
    if (typeof text !== 'string') return null;
    let answer;
    try {
      answer = JSON.parse(text);
    } catch (error) {
      return null;
    }
    const own = (key) => answer && typeof answer === 'object' && Object.prototype.hasOwnProperty.call(answer, key);
    return own('ok') || own('err') ? answer : null;
  }

  function settle(answer) {
    if (answer && Object.prototype.hasOwnProperty.call(answer, 'err')) throw String(answer.err);
    return answer && Object.prototype.hasOwnProperty.call(answer, 'ok') ? answer.ok : null;
  }

  // Calls travel as JSON text. A rejection carries the bare text, never an
  // Error.
  function invoke(cmd, args) {
    if (typeof cmd !== 'string' || cmd === '') return Promise.reject('invalid command name');
    if (!post) return Promise.reject('the shell bridge is not connected');
    let message;
    try {
      message = JSON.stringify(args === undefined ? { cmd } : { cmd, args });
    } catch (error) {
      return Promise.reject(String((error && error.message) || error));
    }
    return Promise.resolve()
      .then(() => post(message))
      .then(
        (reply) => settle(typeof reply === 'string' ? JSON.parse(reply) : reply),
        (error) => {
          const text = typeof error === 'string' ? error : String((error && error.message) || error);
          const answer = answerOf(text);
          if (answer) return settle(answer);
          throw text;
        },
      );
  }

  // Listeners live here; the shell is told of each so that it knows the
  // page subscribes, and events arrive through dispatch().
  const listeners = new Map();
  let nextListenerId = 1;

  function removeListener(event, id) {
    const handlers = listeners.get(event);
    if (!handlers) return false;
    const removed = handlers.delete(id);
    if (handlers.size === 0) listeners.delete(event);
    return removed;
  }

  function listen(event, callback) {
    if (typeof callback !== 'function') return Promise.reject('listen needs a handler function');
    const id = nextListenerId++;
    if (!listeners.has(event)) listeners.set(event, new Map());
    listeners.get(event).set(id, callback);
    const unlisten = () => {
      if (removeListener(event, id)) invoke('event|unlisten', { event, eventId: id }).catch(() => {});
    };
    return invoke('event|listen', { event, handler: id }).then(
      () => unlisten,
      (error) => {
        removeListener(event, id);
        throw error;
      },
    );
  }

  function once(event, callback) {
    let unlisten = null;
    let fired = false;
    const promise = listen(event, (message) => {
      if (fired) return;
      fired = true;
      if (unlisten) unlisten();
      callback(message);
    });
    return promise.then((fn) => {
      unlisten = fn;
      if (fired) fn();
      return fn;
    });
  }

  function dispatch(message) {
    const handlers = message && listeners.get(message.event);
    if (!handlers) return;
    for (const [id, callback] of Array.from(handlers)) {
      try {
        callback({ event: message.event, payload: message.payload, id });
      } catch (error) {
        console.error(error);
      }
    }
  }

  // Drag regions: WebKitGTK has no app-region property, so a primary press
  // on a drag region asks the shell for a native move. The shell starts it
  // only while that press is really held.
  const DRAG_REGION = '.drag-region, [data-velt-drag-region]';
  const NO_DRAG = 'button, input, select, textarea, .no-drag, .player-window-cluster';

  function isDragTarget(target) {
    let element = target;
    while (element && element.nodeType !== 1) element = element.parentNode;
    if (!element || typeof element.closest !== 'function') return false;
    return Boolean(element.closest(DRAG_REGION)) && !element.closest(NO_DRAG);
  }

  function onPress(event) {
    if (event.button !== 0 || !isDragTarget(event.target)) return;
    invoke('__velt|start_drag').catch(() => {});
  }
  window.addEventListener('mousedown', onPress, true);

  const currentWindow = Object.freeze({
    label,
    isAlwaysOnTop: () => invoke('window|is_always_on_top', { label }),
    isMaximized: () => invoke('window|is_maximized', { label }),
    isMinimized: () => invoke('window|is_minimized', { label }),
    isFullscreen: () => invoke('window|is_fullscreen', { label }),
    isFocused: () => invoke('window|is_focused', { label }),
    isVisible: () => invoke('window|is_visible', { label }),
    innerSize: () => invoke('window|inner_size', { label }),
    outerSize: () => invoke('window|outer_size', { label }),
    title: () => invoke('window|title', { label }),
    toggleMaximize: () => invoke('window|internal_toggle_maximize', { label }),
    // Not granted to the pages; present so callers get the shell's refusal.
    startDragging: () => invoke('window|start_dragging', { label }),
    listen: (event, callback) => listen(event, callback),
  });

  const internals = Object.freeze({
    invoke,
    listen,
    once,
    dispatch,
    isDragTarget,
    metadata: Object.freeze({ currentWindow: Object.freeze({ label }) }),
  });

  const api = Object.freeze({
    core: Object.freeze({ invoke }),
    event: Object.freeze({
      listen,
      once,
      emit: (event, payload) => invoke('event|emit', { event, payload }),
      emitTo: (target, event, payload) => invoke('event|emit_to', { target, event, payload }),
    }),
    window: Object.freeze({ getCurrentWindow: () => currentWindow, getCurrent: () => currentWindow }),
    deepLink: Object.freeze({
      getCurrent: () => invoke('deep_link|get_current'),
      onOpenUrl: (callback) => listen('deep-link://new-url', (message) => callback(message.payload)),
    }),
    opener: Object.freeze({
      openUrl: (url) => invoke('opener|open_url', { url }),
      revealItemInDir: (path) => invoke('opener|reveal_item_in_dir', { path }),
    }),
    app: Object.freeze({
      getName: () => invoke('app|name'),
      getVersion: () => invoke('app|version'),
      getIdentifier: () => invoke('app|identifier'),
    }),
  });

  Object.defineProperty(window, '__VELT_INTERNALS__', { value: internals, configurable: false, writable: false });
  Object.defineProperty(window, '__VELT__', { value: api, configurable: false, writable: false });
}
