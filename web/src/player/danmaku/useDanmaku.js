// The danmaku slot of the player page. PlayerWindow calls this hook once per
// render and hands its result to DanmakuPanel; everything about comments
// (loading, parsing, the overlay engine on the layer element, its clock)
// lives behind it.
//
// What the player gives (one object; every member is always present):
//   layerRef        ref to the "danmaku-layer" element (set before effects run;
//                   the player renders it for the whole life of the page)
//   media           the playing MediaItem, or null before the payload arrives
//   parentMedia     its series item, or null
//   playerSettings  the payload's PlayerSettings ({} when missing): the nine
//                   danmaku keys and danmakuApiUrl are read from here; the
//                   object is replaced (not mutated) whenever a key changes
//   status          the latest polled PlaybackStatus (render value)
//   statusRef       ref whose .current is that same status, for timers
//   polledAtRef     ref whose .current is performance.now() at the poll; the
//                   clock anchors polled positions at that moment
//   paused          status.pause as a boolean
//   resizing        true while the window is being resized; when it turns
//                   back to false the overlay is re-seeked to the polled time
//   switching       true while an episode switch is under way
//   savePatch(p)    saves a partial settings patch (unused: the panel's
//                   changes hold for this window only)
//
// What it returns (the panel's state; the player passes it on untouched as
// DanmakuPanel's `danmaku` property):
//   options         the DanmakuOptions in force in this window
//   setOption(k, v) replaces one option for this window
//   statusText      the loader's status line ("" when none)
//   loading         true while a fetch is in flight
//   count           the number of loaded comments
//   reload()        reruns the loader
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { DanmakuOverlay, danmakuOptionsFromSettings } from './DanmakuOverlay.js';
import { startDanmakuClock } from './clock.js';
import { startDanmakuLoad } from './loader.js';

const SETTING_KEYS = [
  'danmakuEnabled',
  'danmakuOpacity',
  'danmakuFontSize',
  'danmakuSpeed',
  'danmakuArea',
  'danmakuOffset',
  'danmakuBlockTop',
  'danmakuBlockBottom',
  'danmakuBlockScroll',
];

const NO_COMMENTS = [];

function polledTime(statusRef) {
  const status = statusRef.current;
  return status && Number.isFinite(status.time) ? status.time : 0;
}

export function useDanmaku({ layerRef, media, playerSettings, statusRef, polledAtRef, paused, resizing }) {
  const settings = playerSettings || {};
  // The nine values as one key: the options are set again from the
  // settings only when one of them changes, not on every new object.
  const settingsKey = JSON.stringify(SETTING_KEYS.map((key) => settings[key] ?? null));
  // eslint-disable-next-line react-hooks/exhaustive-deps -- keyed on the nine values, not on the settings object
  const fromSettings = useMemo(() => danmakuOptionsFromSettings(settings), [settingsKey]);
  const [options, setOptionsState] = useState(fromSettings);
  const [comments, setComments] = useState(NO_COMMENTS);
  const [statusText, setStatusText] = useState('');
  const [loading, setLoading] = useState(false);
  const [count, setCount] = useState(0);
  const [reloadCount, setReloadCount] = useState(0);
  const overlayRef = useRef(null);
  const generationRef = useRef(0);
  const resizingRef = useRef(resizing);
  const mediaRef = useRef(media);
  mediaRef.current = media;
  resizingRef.current = resizing;

  // The engine lives as long as the page; declared first so the effects
  // below find it.
  useEffect(() => {
    const overlay = new DanmakuOverlay(layerRef.current);
    overlayRef.current = overlay;
    return () => {
      overlay.destroy();
      overlayRef.current = null;
    };
  }, [layerRef]);

  useEffect(() => {
    setOptionsState(fromSettings);
  }, [fromSettings]);

  useEffect(() => {
    if (overlayRef.current) overlayRef.current.setOptions(options);
  }, [options]);

  const template = typeof settings.danmakuApiUrl === 'string' ? settings.danmakuApiUrl : '';
  const mediaId = media && media.id ? String(media.id) : '';
  const enabled = options.enabled;

  useEffect(() => {
    setComments(NO_COMMENTS);
    setStatusText('');
    setLoading(false);
    setCount(0);
    if (overlayRef.current) overlayRef.current.clear();
    const playing = mediaRef.current;
    if (!playing || !enabled || !template.trim()) return undefined;
    generationRef.current += 1;
    const generation = generationRef.current;
    return startDanmakuLoad({
      template,
      media: playing,
      getDuration: () => {
        const status = statusRef.current;
        return status && Number.isFinite(status.duration) ? status.duration : 0;
      },
      isCurrent: () => generationRef.current === generation,
      onUpdate: (update) => {
        if ('loading' in update) setLoading(update.loading);
        if ('status' in update) setStatusText(update.status);
        if ('comments' in update) {
          setComments(update.comments);
          setCount(update.count);
        }
      },
    });
  }, [enabled, mediaId, template, reloadCount, statusRef]);

  useEffect(() => {
    const overlay = overlayRef.current;
    if (!overlay) return;
    overlay.setItems(comments);
    overlay.seek(polledTime(statusRef));
  }, [comments, statusRef]);

  // The comments on screen stop with the video at once, not at the next
  // tick.
  useEffect(() => {
    if (overlayRef.current) overlayRef.current.setPaused(paused);
  }, [paused]);

  // A finished resize re-seeks: the layer was hidden while it lasted.
  const wasResizing = useRef(resizing);
  useEffect(() => {
    if (wasResizing.current && !resizing && overlayRef.current) overlayRef.current.seek(polledTime(statusRef));
    wasResizing.current = resizing;
  }, [resizing, statusRef]);

  const commentCount = comments.length;
  useEffect(() => {
    if (!enabled || commentCount === 0) return undefined;
    return startDanmakuClock({
      readStatus: () => statusRef.current,
      readPolledAt: () => (polledAtRef && polledAtRef.current) || 0,
      isResizing: () => resizingRef.current,
      onTick: (mediaTime, paused, rate) => {
        if (overlayRef.current) overlayRef.current.tick(mediaTime, paused, rate);
      },
    });
  }, [enabled, commentCount, resizing, statusRef, polledAtRef]);

  const setOption = useCallback((key, value) => {
    setOptionsState((current) => ({ ...current, [key]: value }));
  }, []);
  const reload = useCallback(() => setReloadCount((n) => n + 1), []);

  return { options, setOption, statusText, loading, count, reload };
}
