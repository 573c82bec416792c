import { describe, expect, it } from 'vitest';
import { flushPromises } from '../../../test/fakeBridge.js';
import { createProbeRunner, probeWanted } from './probeRules.js';

describe('probe runner', () => {
  it('probes logged-in servers that are not online, one at a time per server and token', async () => {
    expect(
      [{ accessToken: 't' }, { accessToken: '' }, { accessToken: 't', stats: { online: true } }].map(probeWanted),
    ).toEqual([true, false, false]);
    const run = createProbeRunner();
    const pending = [];
    const probe = (payload) => new Promise((resolve) => pending.push({ payload, resolve }));
    const adopted = [];
    const a = { id: 'a', accessToken: 't1' };
    run([a, { id: 'b', accessToken: 't2', stats: { online: true } }], probe, (doc) => adopted.push(doc));
    run([a], probe, (doc) => adopted.push(doc));
    await flushPromises();
    expect(pending.map((call) => call.payload)).toEqual([{ serverId: 'a' }]);
    // A new token is a new login: its probe goes out beside the old one.
    run([{ ...a, accessToken: 't9' }], probe, () => {});
    await flushPromises();
    expect(pending).toHaveLength(2);
    pending[0].resolve({ ok: false, message: 'Server probe failed.' });
    await flushPromises();
    expect(adopted).toEqual([]);
    run([a], probe, (doc) => adopted.push(doc));
    await flushPromises();
    expect(pending).toHaveLength(3);
    pending[2].resolve({ ok: true, settings: { servers: [] } });
    await flushPromises();
    expect(adopted).toEqual([{ servers: [] }]);
  });
});
