// The player window's session: what the page knows of mpv and of the title
// playing, and every rule that acts on it. It learns mpv's state only by
// polling, sends every change through player_mpv_control, reports start and
// stop to the media server, and saves the user's choices as partial
// settings patches. A plain object: the page subscribes to it, and the
// tables drive it with the mpv simulator and fake timers alone.
//
//   const session = createPlayerSession({ calls, clock, storage, recovered });
//   session.start()            first payload, first poll, the poll interval
//   session.stop()             no timer, poll or answer acts any more
//   session.subscribe(fn)      fn() after each change of getState()
//   session.getState()         { payload, status, switching, resizing,
//                                notice, ended, recovered, holding, closing }
//   session.statusRef          .current: the status of the last poll taken in
//   session.polledAtRef        .current: clock.now() of that poll
//
// calls holds the host commands (playerMpvControl, playerGetPayload,
// playerSwitchMedia, reportPlayback, saveSettings, playerWindowControl);
// clock holds setTimeout, clearTimeout, setInterval, clearInterval and now.
import {
  playerGetPayload,
  playerMpvControl,
  playerSwitchMedia,
  playerWindowControl,
  reportPlayback,
  saveSettings,
} from '../api/commands.js';
import { defaultPlayerState, nextEpisode, playbackReport, resumeFraction, videoReady } from './playerLogic.js';
import {
  effectiveIntro,
  effectiveOutro,
  skipAction,
  skipMarkerKey,
  withSkipMarker,
  withoutSkipMarkers,
} from './skipMarkers.js';
import { activeTrackPatch, audioMode, trackPatch } from './tracks.js';

const ignore = () => {};

// How long a file may take to start playing before the page says it has
// not, and how long mpv may wait for its cache with nothing arriving
// before the page says the stream has stopped.
export const NOT_STARTED_MS = 20000;
export const STALL_MS = 10000;
export const RECOVERED_TOAST_MS = 4000;
const POLL_MS = 1000;
// Each poll answers across the host while the window is dragged to a new
// size; fewer of them keep the resize smooth.
const RESIZING_POLL_MS = 1800;
const RESIZE_SETTLE_MS = 220;
const HOLD_MS = 260;
const CLOSE_WAIT_MS = 850;

const settingsOf = (payload) => (payload && payload.playerSettings) || {};
// Statuses are small plain records (numbers, texts, the track list).
const sameStatus = (a, b) => a === b || JSON.stringify(a) === JSON.stringify(b);

// What the page draws from a payload and a status.
export function playerView(payload, status) {
  const media = payload ? payload.media || null : null;
  const parentMedia = payload ? payload.parentMedia || null : null;
  const episodes = payload && Array.isArray(payload.episodes) ? payload.episodes : [];
  const settings = settingsOf(payload);
  const markerKey = skipMarkerKey(media, parentMedia);
  const markers = settings.skipMarkers && typeof settings.skipMarkers === 'object' ? settings.skipMarkers : {};
  const markerEntry = markerKey ? markers[markerKey] || null : null;
  return {
    media,
    parentMedia,
    episodes,
    settings,
    markerKey,
    markers,
    markerEntry,
    intro: effectiveIntro(markerEntry),
    outro: effectiveOutro(markerEntry, status.duration),
    next: nextEpisode(episodes, media),
    ready: videoReady(status),
  };
}

// What the reports of the title playing have done, kept in sessionStorage:
// the window reloads its page when the page's process dies, and the
// reloaded page must neither report the start again nor seek back to the
// resume point of a title mpv is still playing.
const SESSION_KEY = 'tavrin.player.session';
function readKept(storage) {
  try {
    const kept = JSON.parse(storage().getItem(SESSION_KEY) || 'null');
    return kept && typeof kept === 'object' ? kept : null;
  } catch {
    return null;
  }
}
function writeKept(storage, record) {
  try {
    storage().setItem(SESSION_KEY, JSON.stringify(record));
  } catch {
    // Without storage a reload reports the start again: no worse than before.
  }
}
export const recoveredLoad = () =>
  typeof window !== 'undefined' && /[?&]recovered=1(&|$)/.test((window.location && window.location.search) || '');

const hostCalls = {
  playerMpvControl,
  playerGetPayload,
  playerSwitchMedia,
  reportPlayback,
  saveSettings,
  playerWindowControl,
};
// Looked up at each call, so fake timers installed after the session was
// made still drive it.
const hostClock = {
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (id) => clearTimeout(id),
  setInterval: (fn, ms) => setInterval(fn, ms),
  clearInterval: (id) => clearInterval(id),
  now: () => performance.now(),
};

export function createPlayerSession({
  calls = hostCalls,
  clock = hostClock,
  storage = () => window.sessionStorage,
  recovered = recoveredLoad(),
} = {}) {
  let state = {
    payload: null,
    status: defaultPlayerState,
    switching: false,
    resizing: false,
    // A key of pageTexts.player: the file has not started, the stream
    // stalled, or mpv has gone.
    notice: null,
    // mpv has gone by itself ('end-of-file' or 'failed'); nothing plays.
    ended: null,
    recovered: false,
    holding: false,
    closing: false,
  };
  const listeners = new Set();
  const statusRef = { current: defaultPlayerState };
  const polledAtRef = { current: 0 };

  let alive = false;
  // The last poll that knew the title's length: a stop report taken after
  // a failed poll, or after mpv went idle at the end, still carries where
  // playback really was.
  let lastPlaying = null;
  let startReported = false;
  let stopReported = false;
  let kept = readKept(storage);
  // Where the title was at the last poll of the page before a reload.
  let keptPosition = null;
  // A poll has shown the current file open and playing since the session
  // began waiting for it (at start and after each switch answer); until
  // then nothing is reported to the server.
  let playing = false;
  // Some state read has answered: a failed one after that means the host
  // has stopped mpv (it does so when mpv does not take the address).
  let answered = false;
  let stalling = false;
  let resumedId = null;
  let usedSkipKeys = new Set();
  let skipMediaId = null;
  let savedRate = null;
  // Counts switches, so an answer asked for before one began is dropped.
  let switchEpoch = 0;
  // The switch count of the last poll taken in: equal to switchEpoch once
  // the session has polled since the last switch.
  let polledEpoch = -1;
  const remembered = { audio: '', sub: '' };
  // Every settings key this window changed: a refetched payload carries
  // the settings of the moment the player opened, and must not undo them.
  let ownSettings = {};
  let subtitleShown = { subtitleScale: 1, subtitlePos: 100, subtitleDelay: 0 };
  let pollStarted = null;
  let interval = null;

  // Named one-shot timers (start replaces a pending one of the same name)
  // and anonymous ones; stop() clears them all.
  const named = new Map();
  const loose = new Set();
  const timers = {
    start(name, ms, fn) {
      timers.stop(name);
      named.set(
        name,
        clock.setTimeout(() => {
          named.delete(name);
          fn();
        }, ms),
      );
    },
    stop(name) {
      if (named.has(name)) clock.clearTimeout(named.get(name));
      named.delete(name);
    },
    once(ms, fn) {
      const id = clock.setTimeout(() => {
        loose.delete(id);
        fn();
      }, ms);
      loose.add(id);
    },
  };

  function set(patch) {
    if (Object.keys(patch).every((key) => Object.is(state[key], patch[key]))) return;
    state = { ...state, ...patch };
    listeners.forEach((listener) => listener());
    scheduleRules();
  }
  const setStatus = (change) => set({ status: change(state.status) });
  // A poll that answers what is shown already (paused, idle) keeps the
  // shown status, so the page does not draw itself again for nothing.
  const showStatus = (next) => set({ status: sameStatus(state.status, next) ? state.status : next });
  const view = () => playerView(state.payload, state.status);
  const currentMedia = () => (state.payload && state.payload.media) || null;

  const sendMpv = (list) =>
    calls.playerMpvControl({ action: 'command', name: String(list[0]), args: list.slice(1) }).catch(ignore);
  const setMpv = (name, value) => calls.playerMpvControl({ action: 'set', name, value }).catch(ignore);

  function keepSession() {
    const media = currentMedia();
    writeKept(storage, {
      mediaId: media && media.id ? media.id : null,
      started: startReported,
      stopped: stopReported,
      resumed: resumedId,
      position: lastPlaying ? lastPlaying.time : keptPosition,
    });
  }

  function setPayload(next) {
    // A reloaded page takes over what it had done for the title still
    // playing, before any poll of it is taken in.
    const id = next && next.media ? next.media.id : null;
    if (kept && id && kept.mediaId === id) {
      startReported = Boolean(kept.started);
      stopReported = Boolean(kept.stopped);
      if (kept.resumed) resumedId = kept.resumed;
      if (Number.isFinite(kept.position)) keptPosition = kept.position;
      kept = null;
    }
    set({ payload: next });
  }

  // A payload from the host, with this window's own settings kept on top.
  function adoptPayload(fetched) {
    if (!fetched) {
      setPayload(fetched);
      return;
    }
    setPayload({ ...fetched, playerSettings: { ...settingsOf(fetched), ...ownSettings } });
  }

  async function fetchPayload() {
    const epoch = switchEpoch;
    let fetched = null;
    try {
      fetched = await calls.playerGetPayload();
    } catch {
      return;
    }
    if (!alive || epoch !== switchEpoch || state.switching) return;
    adoptPayload(fetched);
  }

  function mergeSettings(patch) {
    ownSettings = { ...ownSettings, ...patch };
    const current = state.payload;
    if (current) setPayload({ ...current, playerSettings: { ...settingsOf(current), ...patch } });
  }
  function savePatch(patch, { merge = true } = {}) {
    calls.saveSettings(patch).catch(ignore);
    if (merge) mergeSettings(patch);
  }

  function forgetPlayback() {
    playing = false;
    stalling = false;
    timers.stop('not-started');
    timers.stop('stall');
    set({ notice: null });
  }

  function awaitPlayback() {
    forgetPlayback();
    timers.start('not-started', NOT_STARTED_MS, () => {
      if (!playing && !state.switching) set({ notice: 'playbackNotStarted' });
    });
  }

  // Only what mpv's state says outright: a file it opened (duration,
  // tracks or a position), and its own flag for waiting on the cache.
  function watchPlayback(next, wasAnswered) {
    if (!playing) {
      if (wasAnswered && videoReady(next)) {
        playing = true;
        timers.stop('not-started');
        set({ notice: null });
      } else if (!wasAnswered && answered) {
        timers.stop('not-started');
        set({ notice: 'playbackNotStarted' });
      }
    }
    if (wasAnswered) answered = true;
    if (!playing) return;
    if (next.pausedForCache === true && !next.pause) {
      if (stalling) return;
      stalling = true;
      timers.start('stall', STALL_MS, () => set({ notice: 'streamStalled' }));
      return;
    }
    stalling = false;
    timers.stop('stall');
    if (state.notice === 'streamStalled') set({ notice: null });
  }

  function reportStopOnce(media, status, position) {
    if (!media || !media.id || stopReported) return null;
    stopReported = true;
    keepSession();
    return calls.reportPlayback(playbackReport('stopped', media, status, position)).catch(ignore);
  }

  function stopPosition() {
    if (lastPlaying) return lastPlaying.time;
    return keptPosition !== null ? keptPosition : statusRef.current.time;
  }

  // mpv has gone by itself: the last position it reported stays on screen,
  // paused, so the danmaku clock places nothing more; the server hears the
  // stop once, from where playback was.
  function noticeEnd(reason) {
    if (state.ended) return;
    timers.stop('not-started');
    timers.stop('stall');
    stalling = false;
    const last = lastPlaying || statusRef.current;
    const position = lastPlaying || keptPosition === null ? last.time : keptPosition;
    const shown = {
      ...last,
      pause: true,
      ended: reason,
      time: reason === 'end-of-file' && last.duration > 0 ? last.duration : last.time,
    };
    statusRef.current = shown;
    polledAtRef.current = clock.now();
    set({ ended: reason, notice: reason === 'end-of-file' ? 'playbackEnded' : 'playbackFailed' });
    showStatus(shown);
    if (startReported) reportStopOnce(currentMedia(), last, position);
  }

  // A new mpv answers (the title was opened again): the session waits for
  // it as for a new title.
  function leaveEnd() {
    set({ ended: null });
    startReported = false;
    stopReported = false;
    lastPlaying = null;
    keptPosition = null;
    awaitPlayback();
    keepSession();
    fetchPayload();
  }

  async function refresh() {
    const epoch = switchEpoch;
    pollStarted = performance.now();
    let next = defaultPlayerState;
    let wasAnswered = false;
    try {
      const answer = await calls.playerMpvControl({ action: 'state' });
      if (answer && answer.ok && answer.data) {
        next = answer.data;
        wasAnswered = true;
      }
    } catch {
      next = defaultPlayerState;
    }
    // A poll asked before or during a switch may describe the old file;
    // taken in after the switch it would drive the new title's resume and
    // skip rules (a stale position past the outro skips an episode).
    if (!alive || epoch !== switchEpoch || state.switching) return;
    if (wasAnswered && next.ended) {
      noticeEnd(next.ended);
      return;
    }
    if (wasAnswered && state.ended) leaveEnd();
    statusRef.current = next;
    polledEpoch = epoch;
    polledAtRef.current = clock.now();
    if (next.duration > 0) {
      lastPlaying = next;
      if (startReported) keepSession();
    }
    subtitleShown = {
      subtitleScale: next.subtitleScale,
      subtitlePos: next.subtitlePos,
      subtitleDelay: next.subtitleDelay,
    };
    watchPlayback(next, wasAnswered);
    showStatus(next);
  }

  async function sendCommand(list) {
    await sendMpv(list);
    refresh();
  }
  async function setProperty(name, value) {
    await setMpv(name, value);
    refresh();
  }

  function pace() {
    if (interval !== null) clock.clearInterval(interval);
    interval = clock.setInterval(refresh, state.resizing ? RESIZING_POLL_MS : POLL_MS);
  }

  // A change of pace refetches the payload: the window's size decides
  // nothing in it, but a resize is when the host may have replaced it.
  function noteResize() {
    if (!state.resizing) {
      set({ resizing: true });
      pace();
      fetchPayload();
    }
    timers.start('resize', RESIZE_SETTLE_MS, () => {
      set({ resizing: false });
      refresh();
      pace();
      fetchPayload();
    });
  }

  async function switchEpisode(target) {
    const current = state.payload;
    if (state.switching || !target || !current || (current.media && target.id === current.media.id)) return;
    switchEpoch += 1;
    set({ switching: true });
    // Each control call travels on its own connection, so a late answer to
    // this pause could land after the resume below and leave the next
    // episode paused: the resume waits for it.
    const pausing = setMpv('pause', true);
    reportStopOnce(current.media, statusRef.current, stopPosition());
    startReported = false;
    forgetPlayback();
    resumedId = target.id;
    const keptStatus = statusRef.current;
    const keptPlaying = lastPlaying;
    statusRef.current = defaultPlayerState;
    lastPlaying = null;
    keptPosition = null;
    setStatus((shown) => ({
      ...defaultPlayerState,
      volume: shown.volume,
      playbackRate: shown.playbackRate,
      subtitleScale: shown.subtitleScale,
      subtitlePos: shown.subtitlePos,
      subtitleDelay: shown.subtitleDelay,
      speed: shown.speed,
    }));
    let answer = null;
    try {
      answer = await calls.playerSwitchMedia({
        // Episodes of one series live on one server; a list the host
        // fetched itself carries no server, and without one the switch
        // would be resolved against the active server instead.
        media: {
          ...target,
          sourceServerId: target.sourceServerId || (current.media && current.media.sourceServerId) || '',
          progress: 0,
          progressTicks: 0,
        },
        parentMedia: current.parentMedia,
        episodes: current.episodes,
        mediaSourceId: target.mediaSourceId,
        playerSettings: settingsOf(current),
      });
    } catch {
      answer = null;
    }
    await pausing;
    if (!alive) return;
    switchEpoch += 1;
    if (answer && answer.ok) {
      set({ switching: false, ended: null });
      startReported = false;
      stopReported = false;
      awaitPlayback();
      if (answer.data) adoptPayload(answer.data);
      setMpv('pause', false);
      setStatus((shown) => ({ ...shown, pause: false }));
      timers.once(420, refresh);
      return;
    }
    timers.once(120, () => {
      set({ switching: false });
      statusRef.current = keptStatus;
      lastPlaying = keptPlaying;
      set({ status: keptStatus });
      awaitPlayback();
      refresh();
    });
  }

  // The rules that follow what the page shows. Each runs when one of its
  // inputs has changed since its last run, after the change that caused
  // it has been made whole (as a render's effects do).
  const rules = [
    // Resume once per media id.
    {
      inputs: () => [currentMedia(), state.status.duration],
      run() {
        const media = currentMedia();
        if (!media || !media.id || state.switching || !(state.status.duration > 0) || resumedId === media.id) return;
        const fraction = resumeFraction(media);
        if (fraction === null) return;
        resumedId = media.id;
        keepSession();
        sendCommand(['seek', fraction * 100, 'absolute-percent']);
      },
    },
    // Start report once per media, from a poll of this media that shows it
    // playing: before one the session knows neither where mpv is nor at
    // what volume it plays (the payload answers before the first poll, and
    // a switch forgets the old title's status), and a file mpv never
    // opened was never played.
    {
      inputs: () => [currentMedia(), state.switching, state.status],
      run() {
        const media = currentMedia();
        if (!media || !media.id || state.switching || startReported || !playing) return;
        if (polledEpoch !== switchEpoch) return;
        startReported = true;
        stopReported = false;
        keepSession();
        const current = statusRef.current;
        calls.reportPlayback(playbackReport('start', media, current, current.time)).catch(ignore);
      },
    },
    // Skip markers. The keys of what was already done are forgotten only
    // when another title plays: a failed outro switch restores a position
    // past the outro, and the jump must not fire again for that title.
    {
      inputs: () => {
        const shown = view();
        return [shown.media, shown.markerKey, shown.markerEntry, state.status, shown.next];
      },
      run() {
        const { media, markerKey, markerEntry, next } = view();
        const id = media ? media.id : null;
        if (skipMediaId !== id) {
          skipMediaId = id;
          usedSkipKeys = new Set();
        }
        if (state.switching) return;
        const action = skipAction({ media, markerKey, entry: markerEntry, status: state.status, used: usedSkipKeys });
        if (!action) return;
        usedSkipKeys.add(action.key);
        if (action.kind === 'intro') {
          sendMpv(['seek', action.to, 'absolute']);
          setStatus((shown) => ({ ...shown, time: action.to }));
        } else if (next) {
          switchEpisode(next);
        }
      },
    },
    // Remember the active tracks, whoever chose them.
    {
      inputs: () => {
        const { aid, sid, tracks } = state.status;
        const media = currentMedia();
        return [JSON.stringify([aid, sid, tracks]), media && media.id];
      },
      run() {
        const media = currentMedia();
        const status = state.status;
        if (!media || !Array.isArray(status.tracks) || status.tracks.length === 0) return;
        for (const kind of ['audio', 'sub']) {
          const patch = activeTrackPatch(kind, status, media.id);
          if (!patch) continue;
          const text = JSON.stringify(patch);
          if (remembered[kind] === text) continue;
          remembered[kind] = text;
          savePatch(patch, { merge: false });
        }
      },
    },
  ];
  const NEVER_RUN = Symbol('never run');
  rules.forEach((rule) => {
    rule.last = [NEVER_RUN];
  });
  let rulesQueued = false;
  function runRules() {
    rulesQueued = false;
    if (!alive) return;
    for (const rule of rules) {
      const inputs = rule.inputs();
      if (inputs.length === rule.last.length && inputs.every((value, i) => Object.is(value, rule.last[i]))) continue;
      rule.last = inputs;
      rule.run();
    }
  }
  // A promise callback, not a timer: fake timers leave it alone, and it
  // runs once the change in hand has been made whole.
  function scheduleRules() {
    if (rulesQueued) return;
    rulesQueued = true;
    Promise.resolve().then(runRules);
  }

  const STYLE_KEYS = { 'sub-scale': 'subtitleScale', 'sub-pos': 'subtitlePos', 'sub-delay': 'subtitleDelay' };

  const session = {
    statusRef,
    polledAtRef,
    getState: () => state,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },

    start() {
      if (alive) return;
      alive = true;
      awaitPlayback();
      (async () => {
        await fetchPayload();
        refresh();
      })();
      pace();
      if (recovered) {
        set({ recovered: true });
        timers.once(RECOVERED_TOAST_MS, () => set({ recovered: false }));
      }
      scheduleRules();
    },
    stop() {
      alive = false;
      if (interval !== null) clock.clearInterval(interval);
      interval = null;
      named.forEach((id) => clock.clearTimeout(id));
      named.clear();
      loose.forEach((id) => clock.clearTimeout(id));
      loose.clear();
    },

    refresh,
    sendCommand,
    noteResize,
    switchEpisode,
    savePatch,

    // The time since the poll now shown was asked for, once (the page's
    // own benchmark reads it).
    takePollStarted() {
      const started = pollStarted;
      pollStarted = null;
      return started;
    },

    seekTo(percent) {
      const duration = statusRef.current.duration;
      if (duration > 0) setStatus((shown) => ({ ...shown, time: (percent / 100) * duration }));
      sendMpv(['seek', percent, 'absolute-percent']);
      timers.once(220, refresh);
    },
    // An arrow key went down: the right one held long enough plays at 2x.
    pressArrow(key) {
      if (key !== 'ArrowRight') return;
      timers.start('hold', HOLD_MS, () => {
        savedRate = Number(statusRef.current.playbackRate) || 1;
        set({ holding: true });
        setMpv('speed', 2);
        setStatus((shown) => ({ ...shown, playbackRate: 2 }));
      });
    },
    // The arrow came up: the held rate goes back, or a tap seeks 5 s.
    releaseArrow(key) {
      timers.stop('hold');
      if (savedRate !== null) {
        const rate = savedRate;
        savedRate = null;
        setMpv('speed', rate);
        setStatus((shown) => ({ ...shown, playbackRate: rate }));
        set({ holding: false });
        return;
      }
      sendMpv(['seek', key === 'ArrowRight' ? 5 : -5, 'relative']);
      timers.once(90, refresh);
    },

    setVolume(value) {
      const volume = Math.min(100, Math.max(0, Math.round(Number(value) || 0)));
      setStatus((shown) => ({ ...shown, volume }));
      timers.start('volume', 120, () => {
        setMpv('volume', volume);
        savePatch({ lastPlayerVolume: volume });
      });
    },
    // Returns the rate set: quarter steps between 0.5 and 4.
    setPlaybackSpeed(value) {
      const rate = Math.min(4, Math.max(0.5, Math.round(Number(value) * 4) / 4));
      setStatus((shown) => ({ ...shown, playbackRate: rate }));
      setProperty('speed', rate);
      return rate;
    },
    setSubtitleStyle(property, value) {
      const key = STYLE_KEYS[property];
      subtitleShown = { ...subtitleShown, [key]: value };
      setStatus((shown) => ({ ...shown, [key]: value }));
      timers.start(property, 120, () => setMpv(property, value));
      timers.start('subtitle-save', 360, () => savePatch({ ...subtitleShown }));
    },
    setSubtitleMargin: (margin) => setMpv('sub-margin-y', margin),
    applyAudioEnhancement(mode) {
      // Only the changed key: writing the whole player settings back would
      // overwrite what another window saved meanwhile.
      savePatch({ audioEnhancementMode: mode });
      const entry = audioMode(mode);
      setMpv('audio-channels', entry.channels);
      setMpv('ad-lavc-downmix', entry.downmix);
      setMpv('af', entry.filter);
    },
    chooseTrack(kind, id) {
      setProperty(kind === 'audio' ? 'aid' : 'sid', id);
      const track = (statusRef.current.tracks || []).find((entry) => entry.type === kind && String(entry.id) === String(id));
      const media = currentMedia();
      savePatch(trackPatch(kind, id, track, media && media.id));
    },
    subtitlesOff() {
      setProperty('sid', 'no');
      const media = currentMedia();
      savePatch(trackPatch('sub', 'no', null, media && media.id));
    },

    // seconds null clears the marker of kind.
    setSkipMarker(kind, seconds) {
      const { markerKey, markers } = view();
      if (!markerKey) return;
      savePatch({ skipMarkers: withSkipMarker(markers, markerKey, kind, seconds, statusRef.current.duration) });
    },
    // Marks where playback is; returns that position.
    markCurrent(kind) {
      const seconds = statusRef.current.time || 0;
      session.setSkipMarker(kind, seconds);
      return seconds;
    },
    // False when the title has no marker key (nothing was cleared).
    clearAllMarkers() {
      const { markerKey, markers } = view();
      if (!markerKey) return false;
      savePatch({ skipMarkers: withoutSkipMarkers(markers, markerKey) });
      return true;
    },

    windowAction: (action) => calls.playerWindowControl({ action }).catch(ignore),
    // Reports the stop (waiting for it a little), then closes the window.
    async close() {
      if (state.closing) return;
      set({ closing: true });
      const report = reportStopOnce(currentMedia(), statusRef.current, stopPosition());
      if (report) await Promise.race([report, new Promise((resolve) => timers.once(CLOSE_WAIT_MS, resolve))]);
      calls.playerWindowControl({ action: 'close' }).catch(ignore);
    },
  };
  return session;
}
