// The danmaku slot of the player page. PlayerWindow calls this hook once per
// render and hands its result to DanmakuPanel; everything about comments
// (loading, parsing, the overlay engine on the layer element, its clock)
// lives behind it. This file is a no-op stand-in with the interface the
// player relies on.
//
// What the player gives (one object; every member is always present):
//   layerRef        ref to the "danmaku-layer" element (set before effects run;
//                   the player renders it for the whole life of the page)
//   media           the playing MediaItem, or null before the payload arrives
//   parentMedia     its series item, or null
//   playerSettings  the payload's PlayerSettings ({} when missing): the nine
//                   danmaku keys and danmakuApiUrl are read from here; the
//                   object is replaced (not mutated) whenever a key changes
//   status          the latest polled PlaybackStatus (render value; time,
//                   duration, pause, playbackRate ...)
//   statusRef       ref whose .current is that same status, for timers
//   polledAtRef     ref whose .current is performance.now() at the moment
//                   statusRef.current was taken (0 before the first poll)
//   paused          status.pause as a boolean
//   resizing        true while the window is being resized; the player turns
//                   it back to false when the resize settles, and the hook is
//                   expected to re-seek the overlay to statusRef.current.time
//   switching       true while an episode switch is under way
//   savePatch(p)    saves the partial settings patch p through save_settings
//                   and merges it into the payload's playerSettings (the
//                   player then passes a new playerSettings object)
//
// What it returns (the panel's state; the player passes it on untouched as
// DanmakuPanel's `danmaku` property):
//   options         the DanmakuOptions in force in this window
//   setOption(k, v) replaces one option for this window
//   statusText      the loader's status line ("" when none)
//   loading         true while a fetch is in flight
//   count           the number of loaded comments
//   reload()        reruns the loader
export function useDanmaku() {
  return {
    options: { enabled: false },
    setOption() {},
    statusText: '',
    loading: false,
    count: 0,
    reload() {},
  };
}
