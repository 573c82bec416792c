import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import {
  Captions,
  FastForward,
  Flag,
  Gauge,
  Info,
  List,
  Maximize2,
  MessageCircle,
  Minimize2,
  Music2,
  Pause,
  Pin,
  Play,
  RotateCcw,
  RotateCw,
  SkipForward,
  Square,
  Volume2,
  X,
} from 'lucide-react';
import {
  playerGetPayload,
  playerMpvControl,
  playerSwitchMedia,
  playerWindowControl,
  reportPlayback,
  saveSettings,
} from '../api/commands.js';
import { isCurrentWindowAlwaysOnTop, startCurrentWindowDragging } from '../api/bridge.js';
import { uiTexts } from '../texts.js';
import DanmakuPanel from './panels/DanmakuPanel.jsx';
import MarkerPanel from './panels/MarkerPanel.jsx';
import SpeedPanel from './panels/SpeedPanel.jsx';
import TrackPanel from './panels/TrackPanel.jsx';
import SeekBar from './SeekBar.jsx';
import { EpisodeDrawer, InfoDrawer } from './PlayerDrawers.jsx';
import { useDanmaku } from './danmaku/useDanmaku.js';
import { episodeLine, formatClock, parseTimeInput, playerTitle, playerTitleLogo } from './format.js';
import {
  EPISODE_PAGE_SIZE,
  SUBTITLE_MARGIN_Y,
  defaultPlayerState,
  episodeIndex,
  nextEpisode,
  playbackReport,
  resourceTags,
  resumeFraction,
  subtitleMarginAbove,
  videoReady,
} from './playerLogic.js';
import { playerTexts } from './playerTexts.js';
import { effectiveIntro, effectiveOutro, skipAction, skipMarkerKey, withSkipMarker, withoutSkipMarkers } from './skipMarkers.js';
import { activeTrackPatch, audioMode, trackPatch } from './tracks.js';
import { sendMpv, setMpv, useTimers } from './controls.js';

const T = uiTexts.player;
const ignore = () => {};
const NOT_A_VIDEO_CLICK = 'button, input, .player-panel, .player-progress, .player-topbar';
const TYPING_TARGET = 'input, textarea, select, button';
const closestOf = (target, selector) => Boolean(target && target.closest && target.closest(selector));
const settingsOf = (payload) => (payload && payload.playerSettings) || {};
// Statuses are small plain records (numbers, texts, the track list).
const sameStatus = (a, b) => a === b || JSON.stringify(a) === JSON.stringify(b);
// How long a file may take to start playing before the page says it has
// not, and how long mpv may wait for its cache with nothing arriving
// before the page says the stream has stopped.
const NOT_STARTED_MS = 20000;
const STALL_MS = 10000;
const RECOVERED_TOAST_MS = 4000;
// Notices that are not failures.
const CALM_NOTICES = new Set(['playbackEnded']);

// What the reports of the title playing have done, kept in sessionStorage:
// the window reloads its page when the page's process dies, and the
// reloaded page must neither report the start again nor seek back to the
// resume point of a title mpv is still playing.
const SESSION_KEY = 'tavrin.player.session';
function readPlayerSession() {
  try {
    const kept = JSON.parse(window.sessionStorage.getItem(SESSION_KEY) || 'null');
    return kept && typeof kept === 'object' ? kept : null;
  } catch {
    return null;
  }
}
function writePlayerSession(record) {
  try {
    window.sessionStorage.setItem(SESSION_KEY, JSON.stringify(record));
  } catch {
    // Without storage a reload reports the start again: no worse than before.
  }
}
const recoveredLoad = () => /[?&]recovered=1(&|$)/.test((window.location && window.location.search) || '');

// The player window's application: an overlay above the video that mpv
// draws into the same window. It learns mpv's state only by polling, sends
// every change through player_mpv_control, reports start and stop to the
// media server, and saves the user's choices as partial settings patches.
export default function PlayerWindow() {
  const timers = useTimers();
  const { start: startTimer, stop: stopTimer } = timers;
  const [payload, setPayloadState] = useState(null);
  const [status, setStatusState] = useState(defaultPlayerState);
  const [awake, setAwake] = useState(false);
  const [leftOpen, setLeftOpen] = useState(false);
  const [rightOpen, setRightOpen] = useState(false);
  const [popover, setPopover] = useState(null); // 'track' | 'speed' | 'marker' | 'danmaku'
  const [trackKind, setTrackKind] = useState('subtitle');
  const [styleOpen, setStyleOpen] = useState(false);
  const [pageIndex, setPageIndex] = useState(0);
  const [speedValue, setSpeedValue] = useState(1);
  const [speedDragging, setSpeedDragging] = useState(false);
  const [holding, setHolding] = useState(false);
  const [introText, setIntroText] = useState('');
  const [outroText, setOutroText] = useState('');
  const [pinned, setPinned] = useState(false);
  const [dragPercent, setDragPercent] = useState(null);
  // A logo that cannot be loaded gives way to the title text.
  const [failedLogo, setFailedLogo] = useState('');
  const [closing, setClosing] = useState(false);
  const [switching, setSwitching] = useState(false);
  const [resizing, setResizing] = useState(false);
  // A key of playerTexts: the file has not started, or the stream stalled.
  const [notice, setNotice] = useState(null);
  // mpv has gone by itself ('end-of-file' or 'failed'); nothing plays.
  const [ended, setEnded] = useState(null);
  const [recovered, setRecovered] = useState(false);

  const mounted = useRef(true);
  const payloadRef = useRef(null);
  const statusRef = useRef(defaultPlayerState);
  const polledAtRef = useRef(0);
  // The last poll that knew the title's length: a stop report taken after
  // a failed poll, or after mpv went idle at the end, still carries where
  // playback really was.
  const lastPlayingRef = useRef(null);
  const layerRef = useRef(null);
  const bottomBarRef = useRef(null);
  const subtitleMargin = useRef(SUBTITLE_MARGIN_Y);
  const startReported = useRef(false);
  const stopReported = useRef(false);
  const endedRef = useRef(null);
  const keptSession = useRef(readPlayerSession());
  // Where the title was at the last poll of the page before a reload.
  const keptPosition = useRef(null);
  // A poll has shown the current file open and playing since the page
  // began waiting for it (at mount and after each switch answer); until
  // then nothing is reported to the server.
  const playingRef = useRef(false);
  // Some state read has answered: a failed one after that means the host
  // has stopped mpv (it does so when mpv does not take the address).
  const answeredRef = useRef(false);
  const stallingRef = useRef(false);
  const resumedId = useRef(null);
  const usedSkipKeys = useRef(new Set());
  const skipMediaId = useRef(null);
  const savedRate = useRef(null);
  const heldKey = useRef(null);
  const switchingRef = useRef(false);
  // Counts switches, so an answer asked for before one began is dropped.
  const switchEpoch = useRef(0);
  // The switch count of the last poll taken in: equal to switchEpoch once
  // the page has polled since the last switch.
  const polledEpochRef = useRef(-1);
  const closingRef = useRef(false);
  const readyGraceRef = useRef(false);
  const remembered = useRef({ audio: '', sub: '' });
  // Every settings key this window changed: a refetched payload carries
  // the settings of the moment the player opened, and must not undo them.
  const ownSettings = useRef({});
  const subtitleShown = useRef({ subtitleScale: 1, subtitlePos: 100, subtitleDelay: 0 });
  // When a benchmark sets window.__tavrinPollTimes to an array, each poll
  // adds the time from its call until the page has rendered and committed
  // the answer (before the browser paints it).
  const pollStarted = useRef(null);
  const openRef = useRef({ popover: null, left: false, right: false });
  openRef.current = { popover, left: leftOpen, right: rightOpen };

  const setPayload = useCallback((next) => {
    payloadRef.current = next;
    // A reloaded page takes over what it had done for the title still
    // playing, before any poll of it is taken in.
    const kept = keptSession.current;
    const id = next && next.media ? next.media.id : null;
    if (kept && id && kept.mediaId === id) {
      keptSession.current = null;
      startReported.current = Boolean(kept.started);
      stopReported.current = Boolean(kept.stopped);
      if (kept.resumed) resumedId.current = kept.resumed;
      if (Number.isFinite(kept.position)) keptPosition.current = kept.position;
    }
    setPayloadState(next);
  }, []);

  // A poll that answers what is shown already (paused, idle) keeps the
  // shown status, so the page does not draw itself again for nothing.
  const showStatus = useCallback((next) => {
    setStatusState((shown) => (sameStatus(shown, next) ? shown : next));
  }, []);

  const forgetPlayback = useCallback(() => {
    playingRef.current = false;
    stallingRef.current = false;
    stopTimer('not-started');
    stopTimer('stall');
    setNotice(null);
  }, [stopTimer]);

  const awaitPlayback = useCallback(() => {
    forgetPlayback();
    startTimer('not-started', NOT_STARTED_MS, () => {
      if (!playingRef.current && !switchingRef.current) setNotice('playbackNotStarted');
    });
  }, [forgetPlayback, startTimer]);

  // Only what mpv's state says outright: a file it opened (duration,
  // tracks or a position), and its own flag for waiting on the cache.
  const watchPlayback = useCallback(
    (next, answered) => {
      if (!playingRef.current) {
        if (answered && videoReady(next)) {
          playingRef.current = true;
          stopTimer('not-started');
          setNotice(null);
        } else if (!answered && answeredRef.current) {
          stopTimer('not-started');
          setNotice('playbackNotStarted');
        }
      }
      if (answered) answeredRef.current = true;
      if (!playingRef.current) return;
      if (next.pausedForCache === true && !next.pause) {
        if (stallingRef.current) return;
        stallingRef.current = true;
        startTimer('stall', STALL_MS, () => setNotice('streamStalled'));
        return;
      }
      stallingRef.current = false;
      stopTimer('stall');
      setNotice((shown) => (shown === 'streamStalled' ? null : shown));
    },
    [startTimer, stopTimer],
  );

  const keepSession = () => {
    const current = payloadRef.current && payloadRef.current.media;
    writePlayerSession({
      mediaId: current && current.id ? current.id : null,
      started: startReported.current,
      stopped: stopReported.current,
      resumed: resumedId.current,
      position: lastPlayingRef.current ? lastPlayingRef.current.time : keptPosition.current,
    });
  };

  const reportStopOnce = (current, status, position) => {
    if (!current || !current.id || stopReported.current) return null;
    stopReported.current = true;
    keepSession();
    return reportPlayback(playbackReport('stopped', current, status, position)).catch(ignore);
  };

  // mpv has gone by itself: the last position it reported stays on screen,
  // paused, so the danmaku clock places nothing more; the server hears the
  // stop once, from where playback was.
  function noticeEnd(reason) {
    if (endedRef.current) return;
    endedRef.current = reason;
    stopTimer('not-started');
    stopTimer('stall');
    stallingRef.current = false;
    const last = lastPlayingRef.current || statusRef.current;
    const position = lastPlayingRef.current || keptPosition.current === null ? last.time : keptPosition.current;
    const shown = {
      ...last,
      pause: true,
      ended: reason,
      time: reason === 'end-of-file' && last.duration > 0 ? last.duration : last.time,
    };
    statusRef.current = shown;
    polledAtRef.current = performance.now();
    setEnded(reason);
    setNotice(reason === 'end-of-file' ? 'playbackEnded' : 'playbackFailed');
    showStatus(shown);
    const current = payloadRef.current && payloadRef.current.media;
    if (startReported.current) reportStopOnce(current, last, position);
  }

  // A new mpv answers (the title was opened again): the page waits for it
  // as for a new title.
  function leaveEnd() {
    endedRef.current = null;
    setEnded(null);
    startReported.current = false;
    stopReported.current = false;
    lastPlayingRef.current = null;
    keptPosition.current = null;
    awaitPlayback();
    keepSession();
    fetchPayload();
  }

  const refresh = useCallback(async () => {
    const epoch = switchEpoch.current;
    pollStarted.current = performance.now();
    let next = defaultPlayerState;
    let answered = false;
    try {
      const answer = await playerMpvControl({ action: 'state' });
      if (answer && answer.ok && answer.data) {
        next = answer.data;
        answered = true;
      }
    } catch {
      next = defaultPlayerState;
    }
    // A poll asked before or during a switch may describe the old file;
    // shown after the switch it would drive the new title's resume and
    // skip rules (a stale position past the outro skips an episode).
    if (!mounted.current || epoch !== switchEpoch.current || switchingRef.current) return;
    if (answered && next.ended) {
      noticeEnd(next.ended);
      return;
    }
    if (answered && endedRef.current) leaveEnd();
    statusRef.current = next;
    polledEpochRef.current = epoch;
    polledAtRef.current = performance.now();
    if (next.duration > 0) {
      lastPlayingRef.current = next;
      if (startReported.current) keepSession();
    }
    subtitleShown.current = {
      subtitleScale: next.subtitleScale,
      subtitlePos: next.subtitlePos,
      subtitleDelay: next.subtitleDelay,
    };
    watchPlayback(next, answered);
    showStatus(next);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [showStatus, watchPlayback]);

  const sendCommand = useCallback(
    async (list) => {
      await sendMpv(list);
      refresh();
    },
    [refresh],
  );
  const setProperty = useCallback(
    async (name, value) => {
      await setMpv(name, value);
      refresh();
    },
    [refresh],
  );

  const mergeSettings = useCallback(
    (patch) => {
      ownSettings.current = { ...ownSettings.current, ...patch };
      const current = payloadRef.current;
      if (current) setPayload({ ...current, playerSettings: { ...settingsOf(current), ...patch } });
    },
    [setPayload],
  );
  const savePatch = useCallback(
    (patch, { merge = true } = {}) => {
      saveSettings(patch).catch(ignore);
      if (merge) mergeSettings(patch);
    },
    [mergeSettings],
  );

  // A payload from the host, with this window's own settings kept on top.
  const adoptPayload = useCallback(
    (fetched) => {
      if (!fetched) {
        setPayload(fetched);
        return;
      }
      setPayload({ ...fetched, playerSettings: { ...settingsOf(fetched), ...ownSettings.current } });
    },
    [setPayload],
  );

  const fetchPayload = useCallback(async () => {
    const epoch = switchEpoch.current;
    let fetched = null;
    try {
      fetched = await playerGetPayload();
    } catch {
      return;
    }
    if (!mounted.current || epoch !== switchEpoch.current || switchingRef.current) return;
    adoptPayload(fetched);
  }, [adoptPayload]);

  const media = payload ? payload.media || null : null;
  const parentMedia = payload ? payload.parentMedia || null : null;
  const episodes = payload && Array.isArray(payload.episodes) ? payload.episodes : [];
  const settings = settingsOf(payload);
  const markerKey = skipMarkerKey(media, parentMedia);
  const markers = settings.skipMarkers && typeof settings.skipMarkers === 'object' ? settings.skipMarkers : {};
  const markerEntry = markerKey ? markers[markerKey] || null : null;
  const intro = effectiveIntro(markerEntry);
  const outro = effectiveOutro(markerEntry, status.duration);
  const next = nextEpisode(episodes, media);
  const ready = videoReady(status);

  // Mount: page classes, pinned flag, ready grace, payload, first poll.
  useEffect(() => {
    mounted.current = true;
    const targets = [document.documentElement, document.body];
    targets.forEach((element) => element.classList.add('player-page'));
    isCurrentWindowAlwaysOnTop()
      .then((value) => mounted.current && setPinned(Boolean(value)))
      .catch(ignore);
    const grace = setTimeout(() => {
      readyGraceRef.current = true;
    }, 900);
    awaitPlayback();
    (async () => {
      await fetchPayload();
      refresh();
    })();
    return () => {
      mounted.current = false;
      clearTimeout(grace);
      targets.forEach((element) => element.classList.remove('player-page'));
    };
  }, [fetchPayload, refresh, awaitPlayback]);

  useLayoutEffect(() => {
    const times = window.__tavrinPollTimes;
    if (Array.isArray(times) && pollStarted.current !== null) times.push(performance.now() - pollStarted.current);
    pollStarted.current = null;
  }, [status]);

  // Polling, slower while resizing; a change of pace refetches the payload.
  const firstPace = useRef(true);
  useEffect(() => {
    const id = setInterval(refresh, resizing ? 1800 : 1000);
    if (firstPace.current) firstPace.current = false;
    else fetchPayload();
    return () => clearInterval(id);
  }, [resizing, refresh, fetchPayload]);

  useEffect(() => {
    const onResize = () => {
      setResizing(true);
      timers.start('resize', 220, () => {
        setResizing(false);
        refresh();
      });
    };
    window.addEventListener('resize', onResize);
    return () => window.removeEventListener('resize', onResize);
  }, [timers, refresh]);

  // Controls.
  const sleepUnlessOpen = useCallback(() => {
    const open = openRef.current;
    if (!open.popover && !open.left && !open.right) setAwake(false);
  }, []);
  const wake = useCallback(() => {
    if (closingRef.current) return;
    if (!readyGraceRef.current && !videoReady(statusRef.current)) return;
    setAwake(true);
    timers.start('hide', 1900, sleepUnlessOpen);
  }, [timers, sleepUnlessOpen]);
  const sleep = useCallback(() => {
    timers.stop('hide');
    sleepUnlessOpen();
  }, [timers, sleepUnlessOpen]);

  // mpv draws its subtitles beneath the page: while the controls are awake
  // they are raised above the bottom bar, and put back when it hides.
  useEffect(() => {
    if (!ready || resizing) return;
    const bar = bottomBarRef.current;
    const margin = awake ? subtitleMarginAbove(bar ? bar.offsetHeight : 0, window.innerHeight) : SUBTITLE_MARGIN_Y;
    if (margin === subtitleMargin.current) return;
    subtitleMargin.current = margin;
    setMpv('sub-margin-y', margin);
  }, [awake, ready, resizing]);

  const closePopovers = useCallback(() => {
    setPopover(null);
    setStyleOpen(false);
  }, []);
  const togglePopover = useCallback(
    (name) => {
      setPopover((current) => (current === name ? null : name));
      setStyleOpen(false);
      wake();
    },
    [wake],
  );
  const toggleTrack = useCallback(
    (kind) => {
      setPopover((current) => (current === 'track' && trackKind === kind ? null : 'track'));
      setTrackKind(kind);
      setStyleOpen(false);
      wake();
    },
    [trackKind, wake],
  );

  useEffect(() => {
    if (!recoveredLoad()) return undefined;
    setRecovered(true);
    const id = setTimeout(() => setRecovered(false), RECOVERED_TOAST_MS);
    return () => clearTimeout(id);
  }, []);

  // Resume once per media id.
  useEffect(() => {
    if (!media || !media.id || switchingRef.current || !(status.duration > 0) || resumedId.current === media.id) return;
    const fraction = resumeFraction(media);
    if (fraction === null) return;
    resumedId.current = media.id;
    keepSession();
    sendCommand(['seek', fraction * 100, 'absolute-percent']);
  }, [media, status.duration, sendCommand]);

  // Start report once per media, from a poll of this media that shows it
  // playing: before one the page knows neither where mpv is nor at what
  // volume it plays (the payload answers before the first poll, and a
  // switch forgets the old title's status), and a file mpv never opened
  // was never played.
  useEffect(() => {
    if (!media || !media.id || switching || startReported.current || !playingRef.current) return;
    if (polledEpochRef.current !== switchEpoch.current) return;
    startReported.current = true;
    stopReported.current = false;
    keepSession();
    const current = statusRef.current;
    reportPlayback(playbackReport('start', media, current, current.time)).catch(ignore);
  }, [media, switching, status]);

  const stopPosition = () => {
    if (lastPlayingRef.current) return lastPlayingRef.current.time;
    return keptPosition.current !== null ? keptPosition.current : statusRef.current.time;
  };

  const switchEpisode = useCallback(
    async (target) => {
      const current = payloadRef.current;
      if (switchingRef.current || !target || !current || (current.media && target.id === current.media.id)) return;
      switchingRef.current = true;
      switchEpoch.current += 1;
      setSwitching(true);
      // Each control call travels on its own connection, so a late answer to
      // this pause could land after the resume below and leave the next
      // episode paused: the resume waits for it.
      const pausing = setMpv('pause', true);
      reportStopOnce(current.media, statusRef.current, stopPosition());
      startReported.current = false;
      forgetPlayback();
      resumedId.current = target.id;
      const kept = statusRef.current;
      const keptPlaying = lastPlayingRef.current;
      statusRef.current = defaultPlayerState;
      lastPlayingRef.current = null;
      keptPosition.current = null;
      setStatusState((shown) => ({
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
        answer = await playerSwitchMedia({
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
      if (!mounted.current) return;
      switchEpoch.current += 1;
      if (answer && answer.ok) {
        switchingRef.current = false;
        setSwitching(false);
        startReported.current = false;
        stopReported.current = false;
        endedRef.current = null;
        setEnded(null);
        awaitPlayback();
        if (answer.data) adoptPayload(answer.data);
        setMpv('pause', false);
        setStatusState((shown) => ({ ...shown, pause: false }));
        timers.once(420, refresh);
        return;
      }
      timers.once(120, () => {
        switchingRef.current = false;
        setSwitching(false);
        statusRef.current = kept;
        lastPlayingRef.current = keptPlaying;
        setStatusState(kept);
        awaitPlayback();
        refresh();
      });
    },
    [adoptPayload, refresh, timers, forgetPlayback, awaitPlayback],
  );

  // Skip markers. The keys of what was already done are forgotten only
  // when another title plays: a failed outro switch restores a position
  // past the outro, and the jump must not fire again for that title.
  useEffect(() => {
    const id = media ? media.id : null;
    if (skipMediaId.current !== id) {
      skipMediaId.current = id;
      usedSkipKeys.current = new Set();
    }
    if (switchingRef.current) return;
    const action = skipAction({ media, markerKey, entry: markerEntry, status, used: usedSkipKeys.current });
    if (!action) return;
    usedSkipKeys.current.add(action.key);
    if (action.kind === 'intro') {
      sendMpv(['seek', action.to, 'absolute']);
      setStatusState((shown) => ({ ...shown, time: action.to }));
    } else if (next) {
      switchEpisode(next);
    }
  }, [media, markerKey, markerEntry, status, next, switchEpisode]);

  // Remember the active tracks, whoever chose them.
  const trackSignature = JSON.stringify([status.aid, status.sid, status.tracks]);
  useEffect(() => {
    if (!media || !Array.isArray(status.tracks) || status.tracks.length === 0) return;
    for (const kind of ['audio', 'sub']) {
      const patch = activeTrackPatch(kind, status, media.id);
      if (!patch) continue;
      const text = JSON.stringify(patch);
      if (remembered.current[kind] === text) continue;
      remembered.current[kind] = text;
      savePatch(patch, { merge: false });
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [trackSignature, media && media.id]);

  // The speed slider follows mpv unless the user holds it.
  useEffect(() => {
    if (!speedDragging) setSpeedValue(Number(status.playbackRate) || 1);
  }, [status.playbackRate, speedDragging]);

  // Marker inputs follow the stored times.
  useEffect(() => {
    setIntroText(intro !== null ? formatClock(intro) : '');
  }, [intro]);
  useEffect(() => {
    setOutroText(outro !== null ? formatClock(outro) : '');
  }, [outro]);

  // The episode page follows the playing episode.
  const currentIndex = episodeIndex(episodes, media);
  useEffect(() => {
    if (currentIndex >= 0) setPageIndex(Math.floor(currentIndex / EPISODE_PAGE_SIZE));
  }, [currentIndex]);

  // Keys: Escape leaves full screen, arrows tap-seek or (right) hold for 2x.
  useEffect(() => {
    const onDown = (event) => {
      if (closestOf(event.target, TYPING_TARGET)) return;
      if (event.key === 'Escape') {
        event.preventDefault();
        playerWindowControl({ action: 'exitFullscreen' }).catch(ignore);
        wake();
        return;
      }
      if (event.key !== 'ArrowLeft' && event.key !== 'ArrowRight') return;
      event.preventDefault();
      if (event.repeat || heldKey.current) return;
      heldKey.current = event.key;
      if (event.key === 'ArrowRight') {
        timers.start('hold', 260, () => {
          savedRate.current = Number(statusRef.current.playbackRate) || 1;
          setHolding(true);
          setMpv('speed', 2);
          setStatusState((shown) => ({ ...shown, playbackRate: 2 }));
        });
      }
    };
    const onUp = (event) => {
      if (event.key !== heldKey.current) return;
      event.preventDefault();
      timers.stop('hold');
      heldKey.current = null;
      if (savedRate.current !== null) {
        const rate = savedRate.current;
        savedRate.current = null;
        setMpv('speed', rate);
        setStatusState((shown) => ({ ...shown, playbackRate: rate }));
        setHolding(false);
        return;
      }
      sendMpv(['seek', event.key === 'ArrowRight' ? 5 : -5, 'relative']);
      timers.once(90, refresh);
    };
    window.addEventListener('keydown', onDown);
    window.addEventListener('keyup', onUp);
    return () => {
      window.removeEventListener('keydown', onDown);
      window.removeEventListener('keyup', onUp);
    };
  }, [timers, wake, refresh]);

  const seekTo = (percent) => {
    setDragPercent(null);
    const duration = statusRef.current.duration;
    if (duration > 0) setStatusState((shown) => ({ ...shown, time: (percent / 100) * duration }));
    sendMpv(['seek', percent, 'absolute-percent']);
    timers.once(220, refresh);
  };

  const setVolume = (value) => {
    const volume = Math.min(100, Math.max(0, Math.round(Number(value) || 0)));
    setStatusState((shown) => ({ ...shown, volume }));
    timers.start('volume', 120, () => {
      setMpv('volume', volume);
      savePatch({ lastPlayerVolume: volume });
    });
  };

  const setPlaybackSpeed = (value) => {
    const rate = Math.min(4, Math.max(0.5, Math.round(Number(value) * 4) / 4));
    setSpeedValue(rate);
    setStatusState((shown) => ({ ...shown, playbackRate: rate }));
    setProperty('speed', rate);
  };

  const STYLE_KEYS = { 'sub-scale': 'subtitleScale', 'sub-pos': 'subtitlePos', 'sub-delay': 'subtitleDelay' };
  const setSubtitleStyle = (property, value) => {
    const key = STYLE_KEYS[property];
    subtitleShown.current = { ...subtitleShown.current, [key]: value };
    setStatusState((shown) => ({ ...shown, [key]: value }));
    timers.start(property, 120, () => setMpv(property, value));
    timers.start('subtitle-save', 360, () => savePatch({ ...subtitleShown.current }));
  };

  const applyAudioEnhancement = (mode) => {
    // Only the changed key: writing the whole player settings back would
    // overwrite what another window saved meanwhile.
    savePatch({ audioEnhancementMode: mode });
    const entry = audioMode(mode);
    setMpv('audio-channels', entry.channels);
    setMpv('ad-lavc-downmix', entry.downmix);
    setMpv('af', entry.filter);
  };

  const chooseTrack = (kind, id) => {
    setProperty(kind === 'audio' ? 'aid' : 'sid', id);
    const track = (statusRef.current.tracks || []).find((entry) => entry.type === kind && String(entry.id) === String(id));
    savePatch(trackPatch(kind, id, track, media && media.id));
    setPopover(null);
  };
  const subtitlesOffChoice = () => {
    setProperty('sid', 'no');
    savePatch(trackPatch('sub', 'no', null, media && media.id));
    setPopover(null);
  };

  const setSkipMarker = (kind, seconds) => {
    if (!markerKey) return;
    const map = withSkipMarker(markers, markerKey, kind, seconds, statusRef.current.duration);
    savePatch({ skipMarkers: map });
  };
  const commitMarker = (kind, text) => {
    const seconds = parseTimeInput(text);
    if (seconds === null) return;
    (kind === 'intro' ? setIntroText : setOutroText)(formatClock(seconds));
    setSkipMarker(kind, seconds);
  };
  const markCurrent = (kind) => {
    const seconds = statusRef.current.time || 0;
    (kind === 'intro' ? setIntroText : setOutroText)(formatClock(seconds));
    setSkipMarker(kind, seconds);
  };
  const clearMarker = (kind) => {
    (kind === 'intro' ? setIntroText : setOutroText)('');
    setSkipMarker(kind, null);
  };
  const clearAllMarkers = () => {
    if (!markerKey) return;
    setIntroText('');
    setOutroText('');
    savePatch({ skipMarkers: withoutSkipMarkers(markers, markerKey) });
  };

  const closePlayer = async () => {
    if (closingRef.current) return;
    closingRef.current = true;
    setClosing(true);
    setAwake(false);
    closePopovers();
    const current = payloadRef.current && payloadRef.current.media;
    const report = reportStopOnce(current, statusRef.current, stopPosition());
    if (report) await Promise.race([report, new Promise((resolve) => timers.once(850, resolve))]);
    playerWindowControl({ action: 'close' }).catch(ignore);
  };

  const windowAction = (action) => playerWindowControl({ action }).catch(ignore);
  const togglePin = async () => {
    await windowAction('pin');
    if (mounted.current) setPinned((value) => !value);
  };

  const onShellClick = (event) => {
    if (closestOf(event.target, NOT_A_VIDEO_CLICK)) return;
    closePopovers();
    sendCommand(['cycle', 'pause']);
  };
  const onTopbarPointerDown = (event) => {
    if (event.button !== 0 || closestOf(event.target, 'button, input, .player-window-cluster')) return;
    startCurrentWindowDragging().catch(ignore);
  };

  const danmaku = useDanmaku({
    layerRef,
    media,
    parentMedia,
    playerSettings: settings,
    status,
    statusRef,
    polledAtRef,
    paused: Boolean(status.pause),
    resizing,
    switching,
    savePatch,
  });

  const title = playerTitle(media);
  const logo = playerTitleLogo(media, parentMedia);
  const line = episodeLine(media);
  const tags = resourceTags(payload && payload.resource, status.hdrOutputActive, switching);
  const leftHoverOff = settings.disableLeftDrawerHover === true;
  const rightHoverOff = settings.disableRightDrawerHover === true;
  const shellClass = [
    'player-shell',
    awake && 'is-awake',
    status.pause && 'is-paused',
    closing && 'is-closing',
    switching && 'is-switching',
    resizing && 'is-resizing',
    ready && 'is-video-ready',
    ended && 'is-ended',
    leftHoverOff && 'disable-left-hover',
    rightHoverOff && 'disable-right-hover',
  ]
    .filter(Boolean)
    .join(' ');

  return (
    <div className={shellClass} onMouseMove={wake} onMouseEnter={wake} onMouseLeave={sleep} onClick={onShellClick}>
      <div className={`speed-hold-pill${holding ? ' is-open' : ''}`}>
        <FastForward size={18} />
        <span>{playerTexts.holdRate}</span>
      </div>
      {notice && (
        <div className={`global-toast${CALM_NOTICES.has(notice) ? '' : ' error'} player-notice`} role="status">
          {playerTexts[notice]}
        </div>
      )}
      {recovered && !notice && (
        <div className="global-toast player-notice player-recovered" role="status">
          {playerTexts.pageRecovered}
        </div>
      )}
      <header className="player-topbar" data-velt-drag-region="" onPointerDown={onTopbarPointerDown}>
        <div className="player-title-group" data-velt-drag-region="">
          {logo && failedLogo !== logo ? (
            <img className="player-title-logo" src={logo} alt="" onError={() => setFailedLogo(logo)} />
          ) : (
            <h1>{title}</h1>
          )}
          {line && <div className="player-episode-line">{line}</div>}
        </div>
        <div className="player-window-cluster">
          <span className="player-speed">
            <Gauge size={14} />
            {/* mpv keeps the last rate while its read hangs: a stalled stream shows none. */}
            {notice === 'streamStalled' ? defaultPlayerState.speed : status.speed}
          </span>
          <button type="button" title={playerTexts.pin} className={pinned ? 'is-active' : ''} onClick={togglePin}>
            <Pin size={16} />
          </button>
          <button type="button" title={playerTexts.minimize} onClick={() => windowAction('minimize')}>
            <Minimize2 size={18} />
          </button>
          <button type="button" title={playerTexts.maximize} onClick={() => windowAction('maximize')}>
            <Square size={16} />
          </button>
          <button type="button" title={playerTexts.close} className="player-close" onClick={closePlayer}>
            <X size={18} />
          </button>
        </div>
      </header>
      <div className="danmaku-layer" aria-hidden="true" ref={layerRef} />
      {awake && !leftOpen && (
        <button
          type="button"
          className="drawer-handle drawer-handle-left"
          aria-label={T.info}
          onMouseEnter={leftHoverOff ? undefined : () => setLeftOpen(true)}
          onClick={() => setLeftOpen(true)}
        >
          <Info size={18} />
        </button>
      )}
      {awake && episodes.length > 0 && !rightOpen && (
        <button
          type="button"
          className="drawer-handle drawer-handle-right"
          aria-label={T.episodes}
          onMouseEnter={rightHoverOff ? undefined : () => setRightOpen(true)}
          onClick={() => setRightOpen(true)}
        >
          <List size={18} />
        </button>
      )}
      <InfoDrawer
        open={leftOpen}
        hoverDisabled={leftHoverOff}
        media={media}
        title={title}
        line={line}
        onOpen={() => setLeftOpen(true)}
        onClose={() => setLeftOpen(false)}
      />
      {episodes.length > 0 && (
        <EpisodeDrawer
          open={rightOpen}
          hoverDisabled={rightHoverOff}
          episodes={episodes}
          media={media}
          pageIndex={pageIndex}
          switching={switching}
          onPage={setPageIndex}
          onPick={switchEpisode}
          onOpen={() => setRightOpen(true)}
          onClose={() => setRightOpen(false)}
        />
      )}
      <footer className="player-bottombar" ref={bottomBarRef}>
        {settings.showResourceTags !== false && tags.length > 0 && (
          <div className="resource-tags">
            {tags.map((tag) => (
              <span key={tag.label} className={`tag-${tag.tone}`}>
                {tag.label}
              </span>
            ))}
          </div>
        )}
        <SeekBar
          status={status}
          dragPercent={dragPercent}
          onDrag={setDragPercent}
          onSeek={seekTo}
          intro={intro}
          outro={outro}
        />
        <div className="player-control-row">
          <div className="player-pill">
            <button
              type="button"
              className="player-primary"
              onClick={() => sendCommand(['cycle', 'pause'])}
            >
              {status.pause ? <Play size={24} fill="currentColor" /> : <Pause size={24} fill="currentColor" />}
            </button>
            {next && (
              <button
                type="button"
                className="player-next"
                title={T.nextEpisode}
                disabled={switching}
                onClick={() => switchEpisode(next)}
              >
                <SkipForward size={20} />
              </button>
            )}
            <button type="button" title={T.rewind} onClick={() => sendCommand(['seek', -5, 'relative'])}>
              <RotateCcw size={20} />
            </button>
            <button type="button" title={T.forward} onClick={() => sendCommand(['seek', 5, 'relative'])}>
              <RotateCw size={20} />
            </button>
            <span className="time-label">{`${formatClock(status.time)} / ${formatClock(status.duration)}`}</span>
          </div>
          <div className="player-pill player-right-pill">
            <Volume2 size={20} />
            <input
              type="range"
              min="0"
              max="100"
              step="1"
              value={Math.round(Number(status.volume) || 0)}
              aria-label={T.volume}
              onChange={(event) => setVolume(event.target.value)}
            />
            <button type="button" title={T.subtitles} onClick={() => toggleTrack('subtitle')}>
              <Captions size={20} />
            </button>
            <button type="button" title={T.audio} onClick={() => toggleTrack('audio')}>
              <Music2 size={20} />
            </button>
            <button
              type="button"
              title={T.speed}
              className={popover === 'speed' ? 'is-active' : ''}
              onClick={() => togglePopover('speed')}
            >
              <Gauge size={20} />
            </button>
            <button
              type="button"
              title={playerTexts.markers}
              className={popover === 'marker' ? 'is-active' : ''}
              onClick={() => togglePopover('marker')}
            >
              <Flag size={20} />
            </button>
            <button
              type="button"
              title={T.danmaku}
              className={popover === 'danmaku' ? 'is-active' : ''}
              onClick={() => togglePopover('danmaku')}
            >
              <MessageCircle size={20} />
            </button>
            <button type="button" className="player-fullscreen" onClick={() => windowAction('fullscreen')}>
              <Maximize2 size={20} />
            </button>
          </div>
        </div>
        <SpeedPanel
          open={popover === 'speed'}
          rate={status.playbackRate}
          value={speedValue}
          onMove={setSpeedValue}
          onDragStart={() => setSpeedDragging(true)}
          onApply={(value) => {
            setSpeedDragging(false);
            setPlaybackSpeed(value);
          }}
          onReset={() => setPlaybackSpeed(1)}
        />
        <MarkerPanel
          open={popover === 'marker'}
          introText={introText}
          outroText={outroText}
          onText={(kind, text) => (kind === 'intro' ? setIntroText : setOutroText)(text)}
          onCommit={commitMarker}
          onMark={markCurrent}
          onClear={clearMarker}
          onClearAll={clearAllMarkers}
          saved={{ intro, outro, outroFromEnd: markerEntry ? markerEntry.outroFromEnd : undefined }}
        />
        <TrackPanel
          open={popover === 'track'}
          kind={trackKind}
          status={status}
          media={media}
          audioMode={settings.audioEnhancementMode || 'off'}
          styleOpen={styleOpen}
          onChoose={chooseTrack}
          onSubtitlesOff={subtitlesOffChoice}
          onAudioMode={applyAudioEnhancement}
          onToggleStyle={() => setStyleOpen((open) => !open)}
          onStyle={setSubtitleStyle}
        />
        <DanmakuPanel open={popover === 'danmaku'} danmaku={danmaku} title={title} episodeLine={line} />
      </footer>
    </div>
  );
}
