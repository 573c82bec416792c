// A stand-in for the desktop shell in Vitest: the same global names the
// shell injects (window.__VELT_INTERNALS__), so the page's own bridge and
// command layer run unchanged. It records every call, answers from a table
// of handlers, keeps a settings store that behaves like the native one
// (one-level merge, session keys projected from the active profile), can
// hold answers back to stage races, and emits events to listeners.
import { defaultUiSettings } from '../texts.js';

const SESSION_KEYS = ['embyServerUrl', 'embyUsername', 'embyUserId', 'embyAccessToken', 'lastLoginAt'];

// The native projection of the active profile and its active line onto the
// five session keys.
export function projectSession(doc) {
  const next = { ...doc };
  const active = typeof next.activeServerId === 'string' ? next.activeServerId : '';
  if (!active) {
    SESSION_KEYS.forEach((key) => {
      next[key] = '';
    });
    return next;
  }
  const profile = Array.isArray(next.servers) ? next.servers.find((server) => server && server.id === active) : null;
  if (!profile) return next;
  const lines = Array.isArray(profile.lines) ? profile.lines : [];
  if (lines.length === 0) return next;
  const line = lines.find((candidate) => candidate.id === profile.activeLineId) || lines[0];
  next.embyServerUrl = line.url || '';
  next.embyUsername = profile.username || '';
  next.embyUserId = profile.userId || '';
  next.embyAccessToken = profile.accessToken || '';
  next.lastLoginAt = profile.lastLoginAt || '';
  return next;
}

function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

// A profile of one server with one line, logged in.
export function serverProfile(overrides = {}) {
  return {
    id: 'srv-1',
    name: 'Home Emby',
    icon: '',
    username: 'alice',
    userId: 'user-1',
    accessToken: 'token-1',
    activeLineId: 'line-1',
    lines: [{ id: 'line-1', name: '主线路', url: 'http://127.0.0.1:8096' }],
    lastLoginAt: '2026-01-01T00:00:00Z',
    stats: null,
    ...overrides,
  };
}

// Installs the fake. `handlers` maps a command name to a function
// (payload, bridge) returning the answer (or a promise); a thrown error or a
// rejected promise becomes the rejection text. get_settings and
// save_settings are answered from the store unless a handler overrides them.
export function installFakeBridge({ settings = {}, handlers = {}, label = 'main' } = {}) {
  const calls = [];
  const listeners = new Map();
  const held = new Map();
  let nextListenerId = 1;
  const bridge = {
    calls,
    settings: projectSession({ ...structuredClone(defaultUiSettings), searchHistory: [], ...settings }),
    handlers: { ...handlers },

    // Calls of one command, each its payload (undefined without argument).
    callsOf(command) {
      return calls.filter((call) => call.command === command).map((call) => call.payload);
    },

    // The next calls of `command` wait until released: bridge.hold('x')
    // returns a queue; release(i, answer) or fail(i, text) settles call i.
    hold(command) {
      const queue = [];
      held.set(command, queue);
      return {
        queue,
        get count() {
          return queue.length;
        },
        release(index, answer) {
          queue[index].resolve(answer);
        },
        fail(index, text) {
          queue[index].reject(text);
        },
        stop() {
          held.delete(command);
        },
      };
    },

    emit(event, payload) {
      const entries = listeners.get(event) || new Map();
      [...entries.values()].forEach((handler) => handler({ event, payload, id: 0 }));
    },

    listenerCount(event) {
      return (listeners.get(event) || new Map()).size;
    },

    uninstall() {
      delete window.__VELT_INTERNALS__;
      delete window.__VELT__;
    },
  };

  function answerFromTable(command, payload) {
    const handler = bridge.handlers[command];
    if (handler) return handler(payload, bridge);
    if (command === 'get_settings') return structuredClone(bridge.settings);
    if (command === 'save_settings') {
      bridge.settings = projectSession({ ...bridge.settings, ...(payload || {}) });
      return structuredClone(bridge.settings);
    }
    if (command === 'deep_link|get_current') return null;
    if (command.includes('|')) return null;
    return { ok: true, message: '', data: null };
  }

  async function invoke(command, args) {
    const payload = args && Object.prototype.hasOwnProperty.call(args, 'payload') ? args.payload : undefined;
    // The shell sends JSON: undefined members vanish, as they do there.
    const sent = payload === undefined ? undefined : JSON.parse(JSON.stringify(payload));
    calls.push({ command, payload: sent, args });
    const queue = held.get(command);
    if (queue) {
      const gate = deferred();
      queue.push(gate);
      return gate.promise.then(
        (answer) => structuredClone(answer),
        (text) => Promise.reject(text),
      );
    }
    try {
      const answer = await answerFromTable(command, sent);
      return answer === undefined ? null : structuredClone(answer);
    } catch (error) {
      return Promise.reject(typeof error === 'string' ? error : String(error && error.message ? error.message : error));
    }
  }

  function listen(event, handler) {
    const id = nextListenerId++;
    if (!listeners.has(event)) listeners.set(event, new Map());
    listeners.get(event).set(id, handler);
    return Promise.resolve(() => {
      const entries = listeners.get(event);
      if (entries) entries.delete(id);
    });
  }

  window.__VELT_INTERNALS__ = {
    invoke,
    listen,
    metadata: { currentWindow: { label } },
  };
  return bridge;
}

// Lets every pending promise callback run (answers of the fake bridge are
// promises). With fake timers, advance them separately.
export async function flushPromises(rounds = 5) {
  for (let i = 0; i < rounds; i += 1) {
    await Promise.resolve();
  }
}
