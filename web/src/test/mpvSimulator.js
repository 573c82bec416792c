// A stand-in for mpv behind player_mpv_control, for page tests with the
// fake bridge. It keeps mpv's state the way the page sees it through the
// host: time runs (at the playback rate) while not paused, on whatever
// clock the test gives (Date.now, which fake timers move), and seeks,
// pause, speed, volume, tracks and subtitle settings change it. Answers are
// the host's envelopes, the state in the host's PlaybackStatus shape.
//
//   const mpv = createMpvSimulator({ duration: 1500 });
//   bridge = installFakeBridge({ handlers: { ...mpv.handlers() } });
//   mpv.sent           every command the page sent, as mpv would get it
//   mpv.failState = true   makes "state" answer ok false (a failed poll)
//   mpv.failCommands = true makes set/command answer ok false
//   mpv.end()          plays to the end: mpv idles, time and duration gone
//   opensAfter: ms     each file (the first and every loaded one) shows as
//                      not yet open for that long; Infinity never opens it
//                      (mpv.opensAfter may be changed before a load)
//   mpv.stall()        the stream stops delivering: mpv waits for its
//                      cache (pausedForCache), the position stands, and
//                      the download rate keeps its last, stale text;
//                      mpv.flow() lets it go on

export function sampleTracks() {
  return [
    { id: 1, type: 'video', title: '', lang: '', codec: 'h264', selected: true },
    { id: 1, type: 'audio', title: 'Main', lang: 'jpn', codec: 'aac', selected: true },
    { id: 2, type: 'audio', title: 'Commentary', lang: 'eng', codec: 'ac3', selected: false },
    { id: 1, type: 'sub', title: '', lang: 'chi', codec: 'subrip', selected: true },
    { id: 2, type: 'sub', title: 'Signs', lang: 'eng', codec: 'ass', selected: false },
  ];
}

function normalizeTrack(track) {
  return {
    id: track.id,
    type: track.type || '',
    title: track.title || '',
    lang: track.lang || '',
    codec: track.codec || '',
    demuxChannelCount: null,
    demuxChannels: '',
    audioChannels: '',
    default: false,
    selected: Boolean(track.selected),
    external: false,
  };
}

export function createMpvSimulator({
  duration = 1500,
  time = 0,
  pause = false,
  volume = 80,
  rate = 1,
  tracks = sampleTracks(),
  clock = () => Date.now(),
  bufferAhead = 30,
  opensAfter = 0,
} = {}) {
  const sim = {
    sent: [],
    failState: false,
    failCommands: false,
    idle: false,
    stalled: false,
    // 'end-of-file' or 'failed' once the simulated mpv has gone by itself.
    ended: null,
    opensAfter,
    state: {
      pause,
      time,
      duration,
      volume,
      rate,
      subScale: 1,
      subPos: 100,
      subDelay: 0,
      tracks: tracks.map((track) => ({ ...track })),
      properties: {},
      file: '',
    },
  };
  let anchor = clock();
  let opensAt = anchor + opensAfter;
  const opening = () => clock() < opensAt;

  // Brings time up to now before any change; time runs from the moment
  // the file opened.
  function advance() {
    const now = clock();
    const s = sim.state;
    const from = Math.max(anchor, opensAt);
    if (!s.pause && !sim.idle && !sim.stalled && now > from) {
      s.time = Math.min(s.duration, s.time + ((now - from) / 1000) * s.rate);
    }
    anchor = now;
  }

  const selectedId = (type) => {
    const track = sim.state.tracks.find((entry) => entry.type === type && entry.selected);
    return track ? track.id : 'no';
  };

  function selectTrack(type, id) {
    sim.state.tracks.forEach((track) => {
      if (track.type === type) track.selected = id !== 'no' && String(track.id) === String(id);
    });
  }

  sim.status = function status() {
    advance();
    const s = sim.state;
    if (sim.ended) return { ...baseStatus(), pause: true, ended: sim.ended };
    if (sim.idle || opening()) {
      return { ...baseStatus(), volume: s.volume, tracks: [] };
    }
    const end = Math.min(s.duration, s.time + (sim.stalled ? 0 : bufferAhead));
    return {
      pause: s.pause,
      time: s.time,
      duration: s.duration,
      volume: s.volume,
      aid: selectedId('audio'),
      sid: selectedId('sub'),
      speed: '512 KB/s',
      playbackRate: s.rate,
      bufferPercent: s.duration > 0 ? (end / s.duration) * 100 : 0,
      bufferRanges: s.duration > 0 ? [{ start: s.time, end }] : [],
      videoParams: { w: 1920, h: 1080 },
      videoOutParams: { w: 1920, h: 1080 },
      hdrOutputActive: false,
      subtitleScale: s.subScale,
      subtitlePos: s.subPos,
      subtitleDelay: s.subDelay,
      tracks: s.tracks.map(normalizeTrack),
      pausedForCache: sim.stalled,
      ended: null,
    };
  };

  function baseStatus() {
    return {
      pause: false,
      time: 0,
      duration: 0,
      volume: 80,
      aid: '',
      sid: '',
      speed: '0 KB/s',
      playbackRate: 1,
      bufferPercent: 0,
      bufferRanges: [],
      videoParams: null,
      videoOutParams: null,
      hdrOutputActive: false,
      subtitleScale: 1,
      subtitlePos: 100,
      subtitleDelay: 0,
      tracks: [],
      pausedForCache: false,
      ended: null,
    };
  }

  function setProperty(name, value) {
    const s = sim.state;
    switch (name) {
      case 'pause':
        s.pause = Boolean(value);
        break;
      case 'speed':
        s.rate = Number(value);
        break;
      case 'volume':
        s.volume = Number(value);
        break;
      case 'aid':
        selectTrack('audio', value);
        break;
      case 'sid':
        selectTrack('sub', value);
        break;
      case 'sub-scale':
        s.subScale = Number(value);
        break;
      case 'sub-pos':
        s.subPos = Number(value);
        break;
      case 'sub-delay':
        s.subDelay = Number(value);
        break;
      default:
        s.properties[name] = value;
    }
  }

  function runCommand(name, args) {
    const s = sim.state;
    if (name === 'cycle' && args[0] === 'pause') s.pause = !s.pause;
    else if (name === 'seek') {
      const [value, mode = 'relative'] = args;
      let target = s.time;
      if (mode === 'relative') target = s.time + Number(value);
      else if (mode === 'absolute') target = Number(value);
      else if (mode === 'absolute-percent') target = (Number(value) / 100) * s.duration;
      s.time = Math.min(s.duration, Math.max(0, target));
    } else if (name === 'loadfile') {
      sim.load(args[0]);
    }
  }

  // A new file from its start (what player_switch_media's loadfile does).
  sim.load = function load(file, nextDuration = s0Duration()) {
    advance();
    sim.idle = false;
    sim.stalled = false;
    opensAt = clock() + sim.opensAfter;
    sim.state.file = file;
    sim.state.time = 0;
    sim.state.duration = nextDuration;
  };
  const s0Duration = () => sim.state.duration || duration;

  sim.stall = function stall() {
    advance();
    sim.stalled = true;
  };
  sim.flow = function flow() {
    advance();
    sim.stalled = false;
  };

  sim.end = function end() {
    advance();
    sim.idle = true;
  };

  sim.handle = function handle(payload = {}) {
    const action = payload.action;
    if (action === 'state') {
      if (sim.failState) return { ok: false, message: 'mpv IPC is not ready.' };
      return { ok: true, message: 'mpv state read.', data: sim.status() };
    }
    if (action === 'set' || action === 'command') {
      advance();
      const command =
        action === 'set' ? ['set_property', payload.name, payload.value] : [payload.name, ...(payload.args || [])];
      sim.sent.push(command);
      if (sim.failCommands) return { ok: false, message: 'mpv IPC control failed: pipe closed' };
      if (action === 'set') setProperty(payload.name, payload.value);
      else runCommand(payload.name, payload.args || []);
      return { ok: true, message: 'mpv IPC control handled.', data: null };
    }
    return { ok: true, message: 'mpv IPC control handled.', data: null };
  };

  // Commands the page sent, filtered: sim.commands('seek') gives the
  // argument lists of every seek.
  sim.commands = function commands(name) {
    return sim.sent.filter((command) => command[0] === name).map((command) => command.slice(1));
  };
  sim.properties = function properties(name) {
    return sim.sent.filter((command) => command[0] === 'set_property' && command[1] === name).map((c) => c[2]);
  };

  sim.handlers = function handlers() {
    return { player_mpv_control: (payload) => sim.handle(payload) };
  };

  return sim;
}
