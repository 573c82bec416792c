import { afterEach, describe, expect, it } from 'vitest';
import { flushPromises, installFakeBridge } from '../test/fakeBridge.js';
import { createMainActions } from './loaders.js';
import { createMainStore } from './mainState.js';

const film = { id: 'film', mediaType: 'movie', title: 'Film' };

let bridge;
let actions;
afterEach(() => {
  actions.dispose();
  bridge.uninstall();
});

function setup(detail = null) {
  bridge = installFakeBridge();
  const store = createMainStore();
  store.setState({ detailMedia: film, detail });
  actions = createMainActions(store);
  return store;
}

describe('played state and progress on the detail page', () => {
  const episodes = () => [
    { id: 'e1', played: false, progress: 0.5, progressTicks: 90 },
    { id: 'e2', played: true, progress: 1, progressTicks: 0 },
  ];
  const shown = (store) => store.getState().detail;

  it.each([
    ['markPlayed', (a) => a.markPlayed({ id: 'e1' }, true), 'set_played_state', { e1: [true, 1, 0] }],
    ['markPlayed false', (a) => a.markPlayed({ id: 'e2' }, false), 'set_played_state', { e2: [false, 0, 0] }],
    ['clearProgress', (a) => a.clearProgress({ id: 'e1' }), 'clear_resume', { e1: [false, 0, 0] }],
    ['markSeasonPlayed', (a, list) => a.markSeasonPlayed(list), 'set_played_state', { e1: [true, 1, 0], e2: [true, 1, 0] }],
  ])('%s changes the page at once and reloads the detail when the server refuses', async (_name, act, command, changed) => {
    const store = setup({ media: film, episodes: episodes(), resources: [] });
    bridge.handlers[command] = () => ({ ok: false, message: 'refused' });
    bridge.handlers.get_emby_detail = () => ({
      ok: true,
      message: '',
      data: { media: film, episodes: episodes(), resources: [] },
    });
    const running = act(actions, shown(store).episodes);
    const row = (episode) => [episode.played, episode.progress, episode.progressTicks];
    Object.entries(changed).forEach(([id, expected]) => {
      expect(row(shown(store).episodes.find((episode) => episode.id === id))).toEqual(expected);
    });
    await running;
    await flushPromises(10);
    expect(store.getState().toast).toEqual({ tone: 'error', message: 'refused' });
    expect(bridge.callsOf('get_emby_detail')).toHaveLength(1);
    expect(shown(store).episodes.map(row)).toEqual(episodes().map(row));
  });
});

describe('resource picker lookup', () => {
  it('stays "under way" until the lookup ends, then ends empty on a failure', async () => {
    const store = setup();
    const held = bridge.hold('get_aggregated_resource_candidates');
    actions.openResourcePicker(film);
    await flushPromises();
    expect(store.getState()).toMatchObject({ pickerOpen: true, resourceLookupDone: false, resourceCandidates: [] });
    held.fail(0, 'Aggregation failed.');
    await flushPromises(10);
    expect(store.getState()).toMatchObject({ pickerOpen: true, resourceLookupDone: true, resourceCandidates: [] });
    expect(store.getState().toast).toEqual({ tone: 'error', message: 'Aggregation failed.' });
  });

  it('ends with the detail own versions when the lookup answers empty, and only the newest lookup ends it', async () => {
    const detail = { media: film, resources: [{ resourceId: 'r1', mediaSourceId: 'ms1', serverName: 'Emby' }] };
    const store = setup(detail);
    const held = bridge.hold('get_aggregated_resource_candidates');
    actions.openResourcePicker(film);
    actions.openResourcePicker(film);
    await flushPromises();
    held.release(0, { ok: true, message: '', data: [] });
    await flushPromises(10);
    expect(store.getState().resourceLookupDone).toBe(false);
    held.release(1, { ok: true, message: '', data: [] });
    await flushPromises(10);
    expect(store.getState().resourceLookupDone).toBe(true);
    expect(store.getState().resourceCandidates.map((candidate) => candidate.id)).toEqual(['film::r1']);
  });
});
