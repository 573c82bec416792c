import { useCallback, useEffect, useLayoutEffect, useMemo, useReducer, useRef, useState, useSyncExternalStore } from 'react';
import { Info, List } from 'lucide-react';
import { uiTexts } from '../texts.js';
import { DrawerHandle } from './Drawer.jsx';
import PlayerBottomBar from './PlayerBottomBar.jsx';
import { EpisodeDrawer, InfoDrawer } from './PlayerDrawers.jsx';
import PlayerNotices from './PlayerNotices.jsx';
import PlayerTopBar from './PlayerTopBar.jsx';
import { useDanmaku } from './danmaku/useDanmaku.js';
import { episodeLine, playerTitle, playerTitleLogo } from './format.js';
import { SUBTITLE_MARGIN_Y, defaultPlayerState, subtitleMarginAbove, videoReady } from './playerLogic.js';
import { createPlayerSession, playerView } from './playerSession.js';
import { useTimers } from './controls.js';

const T = uiTexts.player;
const NOT_A_VIDEO_CLICK = 'button, input, .player-panel, .player-progress, .player-topbar';
const TYPING_TARGET = 'input, textarea, select, button';
const closestOf = (target, selector) => Boolean(target && target.closest && target.closest(selector));
// Right after the window opens the pointer is where the user clicked to
// open it: its moves wake nothing until a video shows or this has passed.
const READY_GRACE_MS = 900;
const HIDE_MS = 1900;

// The popovers of the bottom bar: one open at a time; the subtitle-style
// panel closes whenever a popover is opened or all are closed.
const closedPanels = { popover: null, trackKind: 'subtitle', styleOpen: false };
function panelsReducer(panels, action) {
  let next = panels;
  if (action.type === 'toggle') {
    next = { ...panels, popover: panels.popover === action.name ? null : action.name, styleOpen: false };
  } else if (action.type === 'track') {
    const same = panels.popover === 'track' && panels.trackKind === action.kind;
    next = { ...panels, popover: same ? null : 'track', trackKind: action.kind, styleOpen: false };
  } else if (action.type === 'close') {
    next = { ...panels, popover: null, styleOpen: false };
  } else if (action.type === 'picked') {
    next = { ...panels, popover: null };
  } else if (action.type === 'style') {
    next = { ...panels, styleOpen: !panels.styleOpen };
  }
  return Object.keys(next).every((key) => next[key] === panels[key]) ? panels : next;
}

// The player window's page: an overlay above the video that mpv draws into
// the same window. What it knows of mpv and the title lives in the player
// session; the page holds only what is open and whether the controls show.
export default function PlayerWindow() {
  const [session] = useState(createPlayerSession);
  const state = useSyncExternalStore(session.subscribe, session.getState);
  const timers = useTimers();
  const [awake, setAwake] = useState(false);
  const [leftOpen, setLeftOpen] = useState(false);
  const [rightOpen, setRightOpen] = useState(false);
  const [panels, dispatch] = useReducer(panelsReducer, closedPanels);
  const layerRef = useRef(null);
  const bottomBarRef = useRef(null);
  const subtitleMargin = useRef(SUBTITLE_MARGIN_Y);
  const readyGrace = useRef(false);
  const heldKey = useRef(null);
  const openRef = useRef(null);
  openRef.current = { popover: panels.popover, left: leftOpen, right: rightOpen };

  const { status, switching, resizing, notice, ended } = state;
  const view = playerView(state.payload, status);
  const { media, parentMedia, episodes, settings, ready } = view;

  // Mount: page classes, the grace for the pointer, the session.
  useEffect(() => {
    const targets = [document.documentElement, document.body];
    targets.forEach((element) => element.classList.add('player-page'));
    const grace = setTimeout(() => {
      readyGrace.current = true;
    }, READY_GRACE_MS);
    session.start();
    return () => {
      session.stop();
      clearTimeout(grace);
      targets.forEach((element) => element.classList.remove('player-page'));
    };
  }, [session]);

  // When a benchmark sets window.__tavrinPollTimes to an array, each poll
  // adds the time from its call until the page has rendered and committed
  // the answer (before the browser paints it).
  useLayoutEffect(() => {
    const times = window.__tavrinPollTimes;
    const started = session.takePollStarted();
    if (Array.isArray(times) && started !== null) times.push(performance.now() - started);
  }, [session, status]);

  useEffect(() => {
    const onResize = () => session.noteResize();
    window.addEventListener('resize', onResize);
    return () => window.removeEventListener('resize', onResize);
  }, [session]);

  // Controls.
  const sleepUnlessOpen = useCallback(() => {
    const open = openRef.current;
    if (!open.popover && !open.left && !open.right) setAwake(false);
  }, []);
  const wake = useCallback(() => {
    if (session.getState().closing) return;
    if (!readyGrace.current && !videoReady(session.statusRef.current)) return;
    setAwake(true);
    timers.start('hide', HIDE_MS, sleepUnlessOpen);
  }, [session, timers, sleepUnlessOpen]);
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
    session.setSubtitleMargin(margin);
  }, [session, awake, ready, resizing]);

  const panel = useMemo(
    () => ({
      toggle(name) {
        dispatch({ type: 'toggle', name });
        wake();
      },
      toggleTrack(kind) {
        dispatch({ type: 'track', kind });
        wake();
      },
      picked: () => dispatch({ type: 'picked' }),
      toggleStyle: () => dispatch({ type: 'style' }),
      close: () => dispatch({ type: 'close' }),
    }),
    [wake],
  );

  // Keys: Escape leaves full screen, arrows tap-seek or (right) hold for 2x.
  useEffect(() => {
    const onDown = (event) => {
      if (closestOf(event.target, TYPING_TARGET)) return;
      if (event.key === 'Escape') {
        event.preventDefault();
        session.windowAction('exitFullscreen');
        wake();
        return;
      }
      if (event.key !== 'ArrowLeft' && event.key !== 'ArrowRight') return;
      event.preventDefault();
      if (event.repeat || heldKey.current) return;
      heldKey.current = event.key;
      session.pressArrow(event.key);
    };
    const onUp = (event) => {
      if (event.key !== heldKey.current) return;
      event.preventDefault();
      heldKey.current = null;
      session.releaseArrow(event.key);
    };
    window.addEventListener('keydown', onDown);
    window.addEventListener('keyup', onUp);
    return () => {
      window.removeEventListener('keydown', onDown);
      window.removeEventListener('keyup', onUp);
    };
  }, [session, wake]);

  const closePlayer = () => {
    if (session.getState().closing) return;
    setAwake(false);
    panel.close();
    session.close();
  };
  const onShellClick = (event) => {
    if (closestOf(event.target, NOT_A_VIDEO_CLICK)) return;
    panel.close();
    session.sendCommand(['cycle', 'pause']);
  };

  const danmaku = useDanmaku({
    layerRef,
    media,
    parentMedia,
    playerSettings: settings,
    status,
    statusRef: session.statusRef,
    polledAtRef: session.polledAtRef,
    paused: Boolean(status.pause),
    resizing,
    switching,
    savePatch: session.savePatch,
  });

  const title = playerTitle(media);
  const line = episodeLine(media);
  const leftHoverOff = settings.disableLeftDrawerHover === true;
  const rightHoverOff = settings.disableRightDrawerHover === true;
  const shellClass = [
    'player-shell',
    awake && 'is-awake',
    status.pause && 'is-paused',
    state.closing && 'is-closing',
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
      <PlayerNotices holding={state.holding} notice={notice} recovered={state.recovered} />
      <PlayerTopBar
        title={title}
        logo={playerTitleLogo(media, parentMedia)}
        line={line}
        // mpv keeps the last rate while its read hangs: a stalled stream shows none.
        speed={notice === 'streamStalled' ? defaultPlayerState.speed : status.speed}
        windowAction={session.windowAction}
        onClose={closePlayer}
      />
      <div className="danmaku-layer" aria-hidden="true" ref={layerRef} />
      {awake && !leftOpen && (
        <DrawerHandle side="left" label={T.info} hoverDisabled={leftHoverOff} onOpen={() => setLeftOpen(true)}>
          <Info size={18} />
        </DrawerHandle>
      )}
      {awake && episodes.length > 0 && !rightOpen && (
        <DrawerHandle side="right" label={T.episodes} hoverDisabled={rightHoverOff} onOpen={() => setRightOpen(true)}>
          <List size={18} />
        </DrawerHandle>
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
          switching={switching}
          onPick={session.switchEpisode}
          onOpen={() => setRightOpen(true)}
          onClose={() => setRightOpen(false)}
        />
      )}
      <PlayerBottomBar
        barRef={bottomBarRef}
        session={session}
        state={state}
        view={view}
        panels={panels}
        panel={panel}
        danmaku={danmaku}
        title={title}
        line={line}
      />
    </div>
  );
}
