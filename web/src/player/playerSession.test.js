// The player session's rules, driven by the mpv simulator and fake timers
// without rendering: what it sends, reports and saves, and the state the
// page would draw.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { createPlayerSession, playerView } from './playerSession.js';
import { flushPromises } from '../test/fakeBridge.js';
import { createMpvSimulator } from '../test/mpvSimulator.js';
import { episodeOf, markedPayload, payloadOf } from '../test/playerPayloads.js';

function memoryStorage() {
  const items = new Map();
  return {
    getItem: (key) => (items.has(key) ? items.get(key) : null),
    setItem: (key, value) => items.set(key, String(value)),
  };
}

let running = [];
afterEach(() => {
  running.forEach((session) => session.stop());
  running = [];
  vi.useRealTimers();
});

// A started session with the simulator behind player_mpv_control and a
// host that records what reaches it. The switch loads the target into the
// simulator, as the host's loadfile does, unless `calls` overrides it.
function startSession({ payload = payloadOf(), mpv = createMpvSimulator(), calls = {}, storage = memoryStorage() } = {}) {
  vi.useFakeTimers();
  const host = { payload, reports: [], saves: [], windows: [], switches: [], controls: [] };
  const base = {
    playerMpvControl: async (sent) => mpv.handle(sent),
    playerGetPayload: async () => structuredClone(host.payload),
    playerSwitchMedia: async (sent) => {
      mpv.load(sent.media.id);
      host.payload = { ...host.payload, media: sent.media, playerSettings: sent.playerSettings };
      return { ok: true, message: 'Player media switched.', data: structuredClone(host.payload) };
    },
    reportPlayback: async (report) => {
      host.reports.push(report);
      return { ok: true, message: '', data: null };
    },
    saveSettings: async (patch) => {
      host.saves.push(patch);
      return {};
    },
    playerWindowControl: async (sent) => {
      host.windows.push(sent);
      return { ok: true, message: '', data: null };
    },
  };
  // Every switch and control call is recorded, whoever answers it.
  const recorded = (name, call) =>
    async function recordedCall(sent) {
      if (name === 'playerSwitchMedia') host.switches.push(sent);
      if (name === 'playerMpvControl') host.controls.push(sent);
      return call(sent);
    };
  const merged = { ...base, ...calls };
  const wrapped = Object.fromEntries(Object.entries(merged).map(([name, call]) => [name, recorded(name, call)]));
  const session = createPlayerSession({ calls: wrapped, storage: () => storage, recovered: false });
  running.push(session);
  session.start();
  const view = () => playerView(session.getState().payload, session.getState().status);
  return {
    session,
    host,
    mpv,
    view,
    state: () => session.getState(),
    media: () => view().media,
    reports: (kind) => host.reports.filter((report) => report.kind === kind),
  };
}

async function advance(ms) {
  await flushPromises(10);
  if (ms) await vi.advanceTimersByTimeAsync(ms);
  await flushPromises(10);
}

// Plays the checkpoints [ms since the start, then what check() gives]
// in order.
async function expectCheckpoints(checkpoints, check) {
  let at = 0;
  for (const [ms, ...expected] of checkpoints) {
    await advance(ms - at);
    at = ms;
    expect([ms, ...check()]).toEqual([ms, ...expected]);
  }
}

const NOT_STARTED = 'playbackNotStarted';
const STALLED = 'streamStalled';

describe('the start report and the notices', () => {
  // Each row: what mpv does, then checkpoints [ms, start reports, notice].
  it.each([
    [
      'opens after 3 s',
      { opensAfter: 3000 },
      null,
      [
        [2500, 0, null],
        [4100, 1, null],
        [30000, 1, null],
      ],
    ],
    [
      'never opens',
      { opensAfter: Infinity },
      null,
      [
        [19000, 0, null],
        [21000, 0, NOT_STARTED],
        [40000, 0, NOT_STARTED],
      ],
    ],
    [
      'opens after 25 s',
      { opensAfter: 25000 },
      null,
      [
        [21000, 0, NOT_STARTED],
        [26100, 1, null],
        [40000, 1, null],
      ],
    ],
    [
      'is stopped after 5 s for not taking the address',
      { opensAfter: Infinity },
      (mpv) => setTimeout(() => (mpv.failState = true), 5000),
      [
        [4500, 0, null],
        [6100, 0, NOT_STARTED],
        [30000, 0, NOT_STARTED],
      ],
    ],
  ])('waits until mpv plays: mpv %s', async (_name, options, script, checkpoints) => {
    const mpv = createMpvSimulator(options);
    const run = startSession({ mpv });
    if (script) script(mpv);
    await expectCheckpoints(checkpoints, () => [run.reports('start').length, run.state().notice]);
    expect(run.view().ready).toBe(run.reports('start').length > 0);
  });

  it.each([
    [
      'opens after 3 s',
      3000,
      [
        [2500, ['ep1'], null],
        [4100, ['ep1', 'ep2'], null],
        [30000, ['ep1', 'ep2'], null],
      ],
    ],
    [
      'never opens',
      Infinity,
      [
        [19000, ['ep1'], null],
        [21000, ['ep1'], NOT_STARTED],
      ],
    ],
  ])('after a switch waits for the new file: it %s', async (_name, opensAfter, checkpoints) => {
    const run = startSession({ mpv: createMpvSimulator({ time: 300 }) });
    await advance(1000);
    run.mpv.opensAfter = opensAfter;
    run.session.switchEpisode(run.view().next);
    await advance(0);
    expect(run.mpv.state.file).toBe('ep2');
    await expectCheckpoints(checkpoints, () => [run.reports('start').map((r) => r.itemId), run.state().notice]);
  });

  // Each row holds the stall notice off for a while, then lets a real
  // stall show it.
  it.each([
    [
      'a pause by the user',
      async (run) => {
        run.mpv.handle({ action: 'set', name: 'pause', value: true });
        run.mpv.stall();
        await advance(12000);
        expect(run.state().notice).toBeNull();
        run.mpv.handle({ action: 'set', name: 'pause', value: false });
      },
    ],
    [
      'buffering of less than 10 s at a time',
      async (run) => {
        for (let round = 0; round < 3; round += 1) {
          run.mpv.stall();
          await advance(8000);
          expect(run.state().notice).toBeNull();
          run.mpv.flow();
          await advance(2000);
        }
        run.mpv.stall();
      },
    ],
  ])('the stall notice waits out %s', async (_name, holdOff) => {
    const run = startSession({ mpv: createMpvSimulator({ time: 17 }) });
    await advance(1000);
    await holdOff(run);
    await advance(11000);
    expect(run.state().notice).toBe(STALLED);
  });

  it('carries the saved position, the media ids and the server of the title', async () => {
    const run = startSession({ payload: payloadOf({ media: episodeOf(1, { progressTicks: 1234, progress: 0.001 }) }) });
    await advance(0);
    expect(run.reports('start')).toEqual([
      {
        kind: 'start',
        itemId: 'ep1',
        embyId: 'ep1',
        mediaSourceId: 'src1',
        playSessionId: 'play1',
        sourceServerId: 'srv-2',
        positionTicks: 1234,
        isPaused: false,
        volumeLevel: 80,
      },
    ]);
  });

  it('carries the volume mpv plays at, also for the episode switched to', async () => {
    // The session knows mpv's volume only from a poll, and polls take
    // their time: the payload answers before the first one, and a switch
    // forgets the old title's status.
    const mpv = createMpvSimulator({ volume: 55 });
    const slowState = (sent) =>
      sent.action === 'state'
        ? new Promise((resolve) => setTimeout(() => resolve(mpv.handle(sent)), 300))
        : mpv.handle(sent);
    const run = startSession({ mpv, calls: { playerMpvControl: slowState } });
    await advance(1500);
    run.session.switchEpisode(run.view().next);
    await advance(1500);
    expect(run.reports('start').map((r) => [r.itemId, r.volumeLevel])).toEqual([
      ['ep1', 55],
      ['ep2', 55],
    ]);
    expect(mpv.properties('volume')).toEqual([]);
  });
});

describe('resume', () => {
  it.each([
    [0.5, [[50, 'absolute-percent']]],
    [0.96, []],
    [0.01, []],
  ])('a saved progress of %s seeks %j, once', async (progress, seeks) => {
    const run = startSession({ payload: payloadOf({ media: episodeOf(1, { progress }) }) });
    await advance(3000);
    expect(run.mpv.commands('seek')).toEqual(seeks);
  });
});

describe('skip-marker rules', () => {
  it('the intro is skipped once per media', async () => {
    const run = startSession({ payload: markedPayload({ intro: 90 }), mpv: createMpvSimulator({ time: 5 }) });
    await advance(1000);
    expect(run.mpv.commands('seek')).toEqual([[90, 'absolute']]);
    run.mpv.state.time = 10;
    await advance(2000);
    expect(run.mpv.commands('seek')).toHaveLength(1);
  });

  it('past the outro the next episode plays from its start, once', async () => {
    const run = startSession({ payload: markedPayload({ outroFromEnd: 120 }), mpv: createMpvSimulator({ time: 1385 }) });
    await advance(1000);
    expect(run.host.switches.map((sent) => sent.media.id)).toEqual(['ep2']);
    expect(run.host.switches[0].media).toMatchObject({ progress: 0, progressTicks: 0 });
    await advance(3000);
    expect(run.mpv.state.file).toBe('ep2');
    expect(run.host.switches).toHaveLength(1);
  });

  it('a poll of the old file answered during the switch does not jump the new title', async () => {
    let answer;
    const mpv = createMpvSimulator({ time: 1385 });
    const run = startSession({
      payload: markedPayload({ outroFromEnd: 120 }),
      mpv,
      calls: { playerSwitchMedia: () => new Promise((resolve) => (answer = resolve)) },
    });
    await advance(0);
    expect(run.host.switches).toHaveLength(1);
    // mpv still plays the old file past its outro while the host prepares
    await advance(1500);
    mpv.load('ep2');
    answer({
      ok: true,
      message: 'Player media switched.',
      data: { ...markedPayload({ outroFromEnd: 120 }), media: episodeOf(2) },
    });
    await advance(3000);
    expect(run.host.switches).toHaveLength(1);
    expect(run.media().id).toBe('ep2');
  });

  it('on the last episode the outro does nothing', async () => {
    const episodes = [episodeOf(1), episodeOf(2)];
    const run = startSession({
      payload: markedPayload({ outroFromEnd: 120 }, { media: episodes[1], episodes }),
      mpv: createMpvSimulator({ time: 1390 }),
    });
    await advance(3000);
    expect(run.host.switches).toHaveLength(0);
  });

  it('a failed outro switch is not tried again for the title', async () => {
    const run = startSession({
      payload: markedPayload({ outroFromEnd: 120 }),
      mpv: createMpvSimulator({ time: 1385 }),
      calls: { playerSwitchMedia: () => ({ ok: false, message: 'mpv switch failed: pipe' }) },
    });
    await advance(5000);
    expect(run.host.switches).toHaveLength(1);
    expect(run.state().switching).toBe(false);
  });
});

describe('switching', () => {
  const pauses = (run) => run.host.controls.filter((p) => p.action === 'set' && p.name === 'pause').map((p) => p.value);

  it('the resume after a switch waits until the pause has been answered', async () => {
    const mpv = createMpvSimulator({ time: 300 });
    let answerPause = null;
    const held = (sent) =>
      sent.action === 'set' && sent.name === 'pause' && sent.value === true
        ? new Promise((resolve) => (answerPause = () => resolve(mpv.handle(sent))))
        : mpv.handle(sent);
    const run = startSession({ mpv, calls: { playerMpvControl: held } });
    await advance(1000);
    run.session.switchEpisode(run.view().next);
    await advance(0);
    expect(run.host.switches).toHaveLength(1);
    expect(pauses(run)).toEqual([true]);
    answerPause();
    await advance(0);
    expect(pauses(run)).toEqual([true, false]);
    expect(mpv.properties('pause')).toEqual([true, false]);
  });

  it('a target episode without a server is switched on the server of the playing title', async () => {
    const run = startSession({
      payload: payloadOf({ episodes: [episodeOf(1), episodeOf(2, { sourceServerId: undefined })] }),
    });
    await advance(0);
    run.session.switchEpisode(run.view().next);
    await advance(0);
    expect(run.host.switches[0].media.sourceServerId).toBe('srv-2');
  });

  it('a second switch asked while one is under way, or to the title playing, is dropped', async () => {
    const run = startSession({ calls: { playerSwitchMedia: () => new Promise(() => {}) } });
    await advance(0);
    run.session.switchEpisode(episodeOf(1));
    run.session.switchEpisode(episodeOf(2));
    run.session.switchEpisode(episodeOf(3));
    await advance(0);
    expect(run.host.switches.map((sent) => sent.media.id)).toEqual(['ep2']);
  });

  it('a failed switch restores the status after 120 ms and reports a new start', async () => {
    const run = startSession({
      mpv: createMpvSimulator({ time: 300 }),
      calls: { playerSwitchMedia: () => ({ ok: false, message: 'Hydrate media failed: 500' }) },
    });
    await advance(1000);
    run.session.switchEpisode(run.view().next);
    await advance(0);
    const shown = () => [run.state().switching, Math.floor(run.state().status.time), run.state().status.duration];
    expect(shown()).toEqual([true, 0, 0]);
    await advance(120);
    expect(shown()).toEqual([false, 301, 1500]);
    expect(run.reports('start').map((r) => r.itemId)).toEqual(['ep1', 'ep1']);
  });

  it('a refetch asked before a switch began is dropped', async () => {
    // The first payload answers; every refetch is held.
    const held = [];
    let fetched = 0;
    const run = startSession({
      calls: {
        playerGetPayload: () =>
          fetched++ === 0 ? Promise.resolve(payloadOf()) : new Promise((resolve) => held.push(resolve)),
      },
    });
    await advance(1000);
    run.session.noteResize();
    await advance(0);
    run.session.switchEpisode(run.view().next);
    await advance(500);
    expect(run.media().id).toBe('ep2');
    held[0](payloadOf());
    await advance(0);
    expect(run.media().id).toBe('ep2');
  });
});

describe('stop report and closing', () => {
  it.each([
    ['after a failed poll', (mpv) => (mpv.failState = true)],
    ['after mpv has ended the title', (mpv) => mpv.end()],
  ])('the stop report keeps the last real position %s', async (_name, breakIt) => {
    const run = startSession({ mpv: createMpvSimulator({ time: 600 }) });
    await advance(2000);
    breakIt(run.mpv);
    await advance(1000);
    run.session.close();
    await advance(0);
    const [stop] = run.reports('stopped');
    expect(stop.sourceServerId).toBe('srv-2');
    expect(stop.positionTicks / 10_000_000).toBeCloseTo(602, 1);
  });

  it('closing waits for the stop report at most 850 ms, once', async () => {
    const run = startSession({
      calls: { reportPlayback: (report) => (report.kind === 'stopped' ? new Promise(() => {}) : {}) },
    });
    await advance(1000);
    run.session.close();
    run.session.close();
    await advance(0);
    expect(run.state().closing).toBe(true);
    await advance(849);
    expect(run.host.windows).toEqual([]);
    await advance(1);
    expect(run.host.windows).toEqual([{ action: 'close' }]);
  });

  it.each([
    ['is killed', 'failed', 'playbackFailed', 302],
    ['reaches the end of the file', 'end-of-file', 'playbackEnded', 1500],
  ])('mpv %s: the session shows it paused where it was and reports the stop once', async (_name, reason, notice, time) => {
    const run = startSession({ mpv: createMpvSimulator({ time: 300 }) });
    await advance(2000);
    run.mpv.ended = reason;
    await advance(2000);
    const shown = () => [
      run.state().notice,
      run.state().ended,
      run.state().status.pause,
      Math.floor(run.state().status.time),
    ];
    expect(shown()).toEqual([notice, reason, true, time]);
    expect(run.reports('stopped')).toHaveLength(1);
    expect(run.reports('stopped')[0].positionTicks / 10_000_000).toBeCloseTo(302, 0);
    await advance(10000);
    expect(shown()).toEqual([notice, reason, true, time]);
    run.session.close();
    await advance(1000);
    expect(run.reports('stopped')).toHaveLength(1);
    expect(run.host.windows).toEqual([{ action: 'close' }]);
  });
});

describe('mpv gone and back', () => {
  it('a title that never played sends no stop report when mpv fails', async () => {
    const run = startSession({ mpv: createMpvSimulator({ opensAfter: Infinity }) });
    await advance(1000);
    run.mpv.ended = 'failed';
    await advance(1500);
    expect(run.state().notice).toBe('playbackFailed');
    expect(run.host.reports).toEqual([]);
  });

  it('an mpv started again for the window leaves the ended state and is reported anew', async () => {
    const run = startSession({ mpv: createMpvSimulator({ time: 300 }) });
    await advance(2000);
    run.mpv.ended = 'failed';
    await advance(1500);
    run.mpv.ended = null;
    await advance(2000);
    expect([run.state().notice, run.state().ended]).toEqual([null, null]);
    expect([run.reports('start').length, run.reports('stopped').length]).toEqual([2, 1]);
  });
});

describe('a session after a reload of the page', () => {
  // The first session plays the title; the second starts over the same
  // storage, as the page reloaded in the same web view does.
  it.each([
    ['mpv still plays', null, { starts: 1, stops: 0, seeks: 1, notice: null }],
    ['mpv has failed meanwhile', 'failed', { starts: 1, stops: 1, seeks: 1, notice: 'playbackFailed' }],
  ])('takes over the reports of the title when %s', async (_name, ended, expected) => {
    const storage = memoryStorage();
    const media = episodeOf(1, { progress: 0.5, progressTicks: 7_500_000_000 });
    const first = startSession({ payload: payloadOf({ media }), mpv: createMpvSimulator({ time: 0 }), storage });
    await advance(2000);
    first.session.stop();
    first.mpv.ended = ended;
    const second = startSession({ payload: payloadOf({ media }), mpv: first.mpv, storage });
    await advance(3000);
    const reports = [...first.host.reports, ...second.host.reports];
    expect({
      starts: reports.filter((r) => r.kind === 'start').length,
      stops: reports.filter((r) => r.kind === 'stopped').length,
      seeks: first.mpv.commands('seek').length,
      notice: second.state().notice,
    }).toEqual(expected);
    if (ended) expect(second.reports('stopped')[0].positionTicks / 10_000_000).toBeCloseTo(752, 0);
  });
});

describe('the settings shadow', () => {
  it('a refetched payload keeps what this window saved', async () => {
    const run = startSession({ mpv: createMpvSimulator({ time: 100 }) });
    await advance(1000);
    run.session.setSkipMarker('intro', 90);
    run.session.setVolume(40);
    await advance(120);
    run.session.noteResize();
    await advance(300);
    expect(run.host.payload.playerSettings.skipMarkers).toEqual({});
    const settings = run.view().settings;
    expect([settings.skipMarkers['series:show:season:1'].intro, settings.lastPlayerVolume]).toEqual([90, 40]);
    expect(run.host.saves.slice(-2)).toEqual([
      { skipMarkers: { 'series:show:season:1': expect.objectContaining({ intro: 90 }) } },
      { lastPlayerVolume: 40 },
    ]);
  });

  it('the tracks mpv chose itself are remembered once, without touching the payload', async () => {
    const run = startSession();
    await advance(3000);
    expect(run.host.saves).toEqual([
      expect.objectContaining({ lastAudioTrackId: '1', lastAudioTrackTitle: 'Main', lastAudioTrackLang: 'jpn' }),
      expect.objectContaining({ lastSubtitleTrackId: '1', lastSubtitleTrackLang: 'chi' }),
    ]);
    expect(run.view().settings.lastAudioTrackId).toBeUndefined();
  });
});
