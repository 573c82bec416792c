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
