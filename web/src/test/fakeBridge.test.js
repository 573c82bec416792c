import { afterEach, describe, expect, it } from 'vitest';
import { installFakeBridge, serverProfile } from './fakeBridge.js';
import { getSettings, saveSettings, getEmbyHome } from '../api/commands.js';

let bridge;
afterEach(() => bridge && bridge.uninstall());

describe('fake page bridge', () => {
  it('merges saves one level deep and projects the active server', async () => {
    bridge = installFakeBridge({ settings: { watchlistIds: ['a'] } });
    const saved = await saveSettings({ servers: [serverProfile()], activeServerId: 'srv-1' });
    expect(saved.embyAccessToken).toBe('token-1');
    expect(saved.watchlistIds).toEqual(['a']);
    expect((await getSettings()).embyServerUrl).toBe('http://127.0.0.1:8096');
    expect(bridge.callsOf('save_settings')).toHaveLength(1);
  });

  it('holds answers back until released, in any order', async () => {
    bridge = installFakeBridge();
    const gate = bridge.hold('get_emby_home');
    const first = getEmbyHome();
    const second = getEmbyHome();
    await Promise.resolve();
    expect(gate.count).toBe(2);
    gate.release(1, { ok: true, message: 'second' });
    expect((await second).message).toBe('second');
    gate.fail(0, 'boom');
    await expect(first).rejects.toBe('boom');
  });
});
