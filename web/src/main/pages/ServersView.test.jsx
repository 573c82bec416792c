import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act } from 'react';
import { cleanup, fireEvent } from '@testing-library/react';
import { flushPromises, installFakeBridge, serverProfile } from '../../test/fakeBridge.js';
import { createMainActions } from '../loaders.js';
import { createMainStore } from '../mainState.js';
import ServersView from './ServersView.jsx';
import { mockActions, renderInStore } from '../pageHarness.jsx';

globalThis.IS_REACT_ACT_ENVIRONMENT = true;

let bridge;
beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] });
});
afterEach(() => {
  cleanup();
  bridge.uninstall();
  vi.useRealTimers();
});

async function settle() {
  await act(async () => {
    await flushPromises(12);
  });
}

const online = { online: true, libraries: 2, movieCount: 3, seriesCount: 1, episodeCount: 6 };

// The page inside the real frame actions, so saves go through
// applySettingsChange as in the program.
function mount({ settings, handlers } = {}) {
  bridge = installFakeBridge({ settings, handlers });
  const store = createMainStore();
  const actions = createMainActions(store);
  store.refs.settings = bridge.settings;
  store.refs.activeServerId = bridge.settings.activeServerId;
  store.setState({ settings: bridge.settings, view: 'servers' });
  const switched = [];
  // The switch itself is the frame's (tested with it); here it is recorded.
  actions.switchServer = (...args) => switched.push(args);
  const view = renderInStore(<ServersView />, { store, actions });
  const $ = (css) => view.container.querySelector(css) || document.body.querySelector(css);
  const $$ = (css) => [...document.body.querySelectorAll(css)];
  const click = (css) => fireEvent.click(typeof css === 'string' ? $(css) : css);
  const type = (element, value) =>
    fireEvent.change(typeof element === 'string' ? $(element) : element, { target: { value } });
  const button = (text) => $$('button').find((item) => item.textContent === text);
  return { ...view, store, actions, switched, $, $$, click, type, button };
}

const saves = () => bridge.callsOf('save_settings');

describe('ServersView probes', () => {
  it('adopts probe answers without saving them, one probe per server in flight', async () => {
    const a = serverProfile({ id: 'a', accessToken: 'ta' });
    const b = serverProfile({
      id: 'b',
      accessToken: 'tb',
      lines: [{ id: 'lb', name: 'B', url: 'http://b' }],
      activeLineId: 'lb',
    });
    bridge = installFakeBridge({ settings: { servers: [a, b], activeServerId: 'a' } });
    const gate = bridge.hold('probe_server_stats');
    // The probes are real; the adoption and the saves are watched.
    const store = createMainStore();
    const actions = { ...mockActions(), probeServer: createMainActions(store).probeServer };
    const settings = bridge.settings;
    const view = renderInStore(<ServersView />, { store, actions, state: { settings } });
    await settle();
    expect(bridge.callsOf('probe_server_stats')).toEqual([{ serverId: 'a' }, { serverId: 'b' }]);
    // A redraw, and a new document with the same servers while both probes
    // run, send none again.
    view.rerender(<ServersView />);
    view.update({ settings: structuredClone(settings) });
    await settle();
    expect(gate.count).toBe(2);
    const answered = structuredClone(settings);
    answered.servers[0].stats = online;
    await act(async () => {
      gate.release(0, { ok: true, message: 'Server stats loaded.', settings: answered });
      gate.release(1, { ok: false, message: 'Server probe failed.' });
      await flushPromises(12);
    });
    expect(actions.adoptSettings).toHaveBeenCalledWith(answered);
    expect(actions.applySettingsChange).not.toHaveBeenCalled();
    // The next list probes the one that failed, not the one online.
    view.update({ settings: answered });
    await settle();
    // Redraws, once that probe has failed too, do not probe again: only a
    // new list does.
    await act(async () => {
      gate.release(2, { ok: false, message: 'Server probe failed.' });
      await flushPromises(12);
    });
    view.rerender(<ServersView />);
    await settle();
    expect(bridge.callsOf('probe_server_stats').slice(2)).toEqual([{ serverId: 'b' }]);
    expect(saves()).toEqual([]);
  });

  it('keeps a probe answer from undoing a newer change of another server', async () => {
    const a = serverProfile({ id: 'a', name: 'A' });
    const p = mount({
      settings: { servers: [a, serverProfile({ id: 'b', name: 'B', stats: online })], activeServerId: 'a' },
    });
    const gate = bridge.hold('probe_server_stats');
    await settle();
    const stale = structuredClone(bridge.settings);
    // Meanwhile the other server is renamed and saved.
    p.click(p.$$('.server-card')[1].querySelector('[title="管理"]'));
    p.type('.server-edit-meta input', 'B2');
    p.click(p.button('保存'));
    await settle();
    stale.servers[0].stats = online;
    await act(async () => {
      gate.release(0, { ok: true, settings: stale });
      await flushPromises(12);
    });
    // Saving the probe's older copy would have renamed the server back.
    expect(saves()).toHaveLength(1);
    expect(bridge.settings.servers[1].name).toBe('B2');
  });
});

describe('ServersView adding a server', () => {
  it('tests the login, follows the server name and logs in with the new ids', async () => {
    const p = mount({
      handlers: {
        test_emby_login: ({ password }) =>
          password === 'right'
            ? { ok: true, message: '', data: { serverName: 'NAS', username: 'alice', userId: 'u9', accessToken: 'tk' } }
            : { ok: false, message: 'Emby login test failed: HTTP 401 ' },
        login_emby: (payload, fake) => {
          const profile = {
            ...serverProfile({ id: payload.serverId, name: 'NAS', icon: 'tavmark', accessToken: 'tk', userId: 'u9' }),
            activeLineId: payload.lineId,
            lines: [{ id: payload.lineId, name: '主线路', url: payload.serverUrl }],
          };
          fake.settings = { ...fake.settings, servers: [profile], activeServerId: profile.id };
          return { ok: true, message: 'Emby login succeeded.', settings: fake.settings };
        },
      },
    });
    p.click('.server-avatar.add');
    const fields = () => p.$$('.server-edit-fields input');
    p.click(p.button('登录检测'));
    expect(p.$('.server-check-message.error').textContent).toBe('请填写地址、用户和密码');
    p.type(fields()[1], ' http://nas:8096 ');
    p.type(fields()[2], 'alice');
    p.type(fields()[3], 'wrong');
    expect(p.button('保存').disabled).toBe(true);
    p.click(p.button('登录检测'));
    expect(p.button('检测中').disabled).toBe(true);
    await settle();
    expect(p.$('.server-check-message.error').textContent).toBe('Emby login test failed: HTTP 401 ');
    p.type(fields()[3], 'right');
    expect(p.$('.server-check-message')).toBeNull();
    p.click(p.button('登录检测'));
    await settle();
    expect(p.$('.server-check-message.ok').textContent).toBe('检测通过');
    expect(fields()[0].value).toBe('NAS');
    expect(bridge.callsOf('test_emby_login').at(-1)).toEqual({
      serverUrl: 'http://nas:8096',
      username: 'alice',
      password: 'right',
    });
    p.click(p.button('保存'));
    await settle();
    const [login] = bridge.callsOf('login_emby');
    expect(login).toMatchObject({ serverUrl: 'http://nas:8096', username: 'alice', password: 'right' });
    expect(login.serverId).toMatch(/^server-/);
    expect(login.lineId).toMatch(/^line-/);
    expect(p.$('.server-add-panel')).toBeNull();
    expect(bridge.settings.activeServerId).toBe(login.serverId);
    expect(p.$$('.server-avatar:not(.add)').map((el) => el.textContent)).toEqual(['NAS']);
    // The page's save wrote only server keys, never the password.
    saves().forEach((patch) => {
      expect(
        Object.keys(patch).every((key) =>
          ['servers', 'activeServerId', 'embyServerUrl', 'embyUsername', 'embyUserId', 'embyAccessToken'].includes(key),
        ),
      ).toBe(true);
      expect(JSON.stringify(patch)).not.toContain('right');
    });
  });

  it('keeps a name the user typed and refuses a save after the form changed', async () => {
    const p = mount({
      handlers: { test_emby_login: () => ({ ok: true, data: { serverName: 'NAS' } }) },
    });
    p.click('.server-avatar.add');
    const fields = () => p.$$('.server-edit-fields input');
    p.type(fields()[0], 'Mine');
    ['http://nas', 'alice', 'pw'].forEach((value, i) => p.type(fields()[i + 1], value));
    p.click(p.button('登录检测'));
    await settle();
    expect(fields()[0].value).toBe('Mine');
    p.type(fields()[3], 'pw2');
    expect(p.button('保存').disabled).toBe(true);
    expect(bridge.callsOf('login_emby')).toEqual([]);
  });
});

describe('ServersView editing a server', () => {
  const two = () => ({
    servers: [
      serverProfile({ id: 'a', stats: online }),
      serverProfile({
        id: 'b',
        name: 'Remote',
        accessToken: 'tb',
        stats: online,
        lines: [{ id: 'lb', name: '远程', url: 'http://b' }],
        activeLineId: 'lb',
      }),
    ],
    activeServerId: 'a',
  });

  it('adds, names, reorders and verifies lines before a save with the verified token', async () => {
    const p = mount({
      settings: two(),
      handlers: {
        test_emby_login: () => ({
          ok: true,
          data: { serverName: 'S', username: 'alice', userId: 'u1', accessToken: 'new-token' },
        }),
      },
    });
    p.click('.server-card [title="管理"]');
    p.click(p.button('新增线路'));
    const rows = () => p.$$('.server-line-editor');
    expect(rows().map((row) => row.querySelector('input').value)).toEqual(['主线路', '线路2']);
    expect(rows()[1].classList.contains('active')).toBe(true);
    p.click(p.button('登录验证'));
    expect(p.$('.server-check-message.error').textContent).toBe('请先补全所有线路名称和地址');
    expect(p.button('保存').disabled).toBe(true);
    p.type(rows()[1].querySelectorAll('input')[1], 'http://second:8096');
    p.click(p.button('登录验证'));
    expect(p.$('.server-check-message.error').textContent).toBe('请输入密码后再做登录验证');
    // Drag the new line onto the first row.
    const data = {
      value: '',
      setData(_, v) {
        this.value = v;
      },
      getData() {
        return this.value;
      },
    };
    fireEvent.dragStart(rows()[1], { dataTransfer: data });
    expect(rows()[1].classList.contains('is-dragging')).toBe(true);
    fireEvent.drop(rows()[0], { dataTransfer: data });
    fireEvent.dragEnd(rows()[1]);
    expect(rows().map((row) => row.querySelector('input').value)).toEqual(['线路2', '主线路']);
    expect(p.$('.is-dragging')).toBeNull();
    p.type('.server-edit-meta .field-input-with-action input', 'pw');
    p.click(p.button('登录验证'));
    await settle();
    expect(p.$('.server-check-message.ok').textContent).toBe('登录验证通过');
    expect(bridge.callsOf('test_emby_login')).toEqual([
      { serverUrl: 'http://second:8096', username: 'alice', password: 'pw' },
    ]);
    // Typing again resets the verification.
    p.type('.server-edit-meta .field-input-with-action input', 'pw!');
    expect(p.button('保存').disabled).toBe(true);
    p.type('.server-edit-meta .field-input-with-action input', 'pw');
    p.click(p.button('登录验证'));
    await settle();
    p.click(p.button('保存'));
    await settle();
    expect(p.$('.server-edit-panel')).toBeNull();
    const saved = bridge.settings.servers[0];
    expect(saved.lines.map((item) => item.name)).toEqual(['线路2', '主线路']);
    expect(saved.accessToken).toBe('new-token');
    expect(bridge.settings.embyServerUrl).toBe('http://second:8096');
    expect(JSON.stringify(bridge.settings)).not.toContain('"pw"');
  });

  it('saves a new name without a login and refuses to delete a filled line beside an empty one', async () => {
    const p = mount({ settings: two() });
    p.click(p.$$('.server-card [title="管理"]')[1]);
    p.type('.server-edit-meta input', 'Renamed');
    expect(p.button('保存').disabled).toBe(false);
    p.click(p.button('新增线路'));
    p.click(p.$$('.line-delete')[0]);
    expect(p.$('.server-line-message').textContent).toBe('请先补全其他空线路，再删除已填写线路');
    p.click(p.$$('.line-delete')[1]);
    expect(p.$$('.server-line-editor')).toHaveLength(1);
    p.click(p.button('保存'));
    await settle();
    expect(bridge.callsOf('test_emby_login')).toEqual([]);
    expect(bridge.settings.servers[1].name).toBe('Renamed');
    expect(bridge.settings.activeServerId).toBe('a');
  });

  it('deletes the active server on the second press and leaves no active server', async () => {
    const p = mount({ settings: two() });
    p.click('.server-card [title="管理"]');
    p.click('.server-edit-actions .icon-button');
    expect(p.$('.confirm-delete')).not.toBeNull();
    p.click('.icon-picker-backdrop');
    p.click('.server-card [title="管理"]');
    p.click('.confirm-delete');
    await settle();
    expect(bridge.settings.servers.map((server) => server.id)).toEqual(['b']);
    expect(bridge.settings).toMatchObject({ activeServerId: '', embyServerUrl: '', embyAccessToken: '' });
  });

  it("switches the active server's line through the frame and stores another server's line", async () => {
    const settings = two();
    settings.servers[1].lines.push({ id: 'lb2', name: '备用', url: 'http://b2' });
    const p = mount({ settings });
    const cards = p.$$('.server-card');
    p.click(cards[0].querySelector('[title="切换线路"]'));
    expect(p.$('.line-switch-menu')).not.toBeNull();
    fireEvent.pointerDown(document.body);
    expect(p.$('.line-switch-menu')).toBeNull();
    p.click(cards[1].querySelector('[title="切换线路"]'));
    expect(p.$$('.line-switch-menu button').map((el) => [el.textContent, el.className])).toEqual([
      ['远程', 'is-active'],
      ['备用', ''],
    ]);
    p.click(p.$$('.line-switch-menu button')[1]);
    await settle();
    expect(bridge.settings.servers[1].activeLineId).toBe('lb2');
    expect(bridge.settings.activeServerId).toBe('a');
    p.click(cards[0].querySelector('[title="切换线路"]'));
    p.click(p.$$('.line-switch-menu button')[0]);
    expect(p.switched).toEqual([['a', 'line-1']]);
  });
});

describe('ServersView overlays', () => {
  const escape = () => fireEvent.keyDown(document.activeElement || document.body, { key: 'Escape' });
  const open = (p) =>
    ['.server-add-panel', '.server-edit-panel', '.icon-picker', '.line-switch-menu'].filter((css) => p.$(css));

  it('Escape closes the newest of the panels, the icon picker and the line menu, one at a time', async () => {
    const p = mount({
      settings: { servers: [serverProfile({ id: 'a', stats: online })], activeServerId: 'a' },
      handlers: { fetch_icon_library: () => ({ ok: true, data: [] }) },
    });
    p.click(p.$('.server-card [title="管理"]'));
    p.click(p.$('.server-edit-panel .server-icon'));
    await settle();
    expect(open(p)).toEqual(['.server-edit-panel', '.icon-picker']);
    escape();
    expect(open(p)).toEqual(['.server-edit-panel']);
    p.click(p.$('.server-edit-actions .pill-button.muted'));
    expect(open(p)).toEqual(['.server-edit-panel', '.line-switch-menu']);
    escape();
    expect(open(p)).toEqual(['.server-edit-panel']);
    escape();
    expect(open(p)).toEqual([]);
    p.click(p.$('.server-avatar.add'));
    expect(open(p)).toEqual(['.server-add-panel']);
    escape();
    expect(open(p)).toEqual([]);
  });
});

describe('ServersView icon picker', () => {
  const icons = Array.from({ length: 250 }, (_, i) => ({ id: `i${i}`, name: `Icon ${i}`, url: `https://h/${i}.png` }));

  it('pages the grid, switches libraries and makes the chosen server active', async () => {
    const p = mount({
      settings: {
        servers: [serverProfile({ id: 'a', stats: online }), serverProfile({ id: 'b', accessToken: 'tb', stats: online })],
        activeServerId: 'a',
        iconLibraries: ['https://one.example/icons.json', 'https://two.example/more.json'],
      },
      handlers: {
        fetch_icon_library: ({ url }) => ({ ok: true, data: url.includes('one') ? icons : icons.slice(0, 3) }),
      },
    });
    p.click(p.$$('.server-card .server-icon')[1]);
    await settle();
    expect(p.$$('.icon-library-chip').map((el) => [el.textContent, el.className])).toEqual([
      ['icons', 'icon-library-chip active'],
      ['more', 'icon-library-chip'],
    ]);
    const shown = () => p.$$('.icon-grid button').length;
    expect(shown()).toBe(96);
    p.click('.icon-load-more');
    expect(shown()).toBe(192);
    p.click('.icon-load-more');
    expect(shown()).toBe(250);
    expect(p.$('.icon-load-more')).toBeNull();
    p.type('.icon-search-row input', 'icon 24');
    expect(shown()).toBe(11);
    // The list is fetched once per visit.
    p.click('.icon-picker-backdrop');
    p.click(p.$$('.server-card .server-icon')[1]);
    await settle();
    expect(bridge.callsOf('fetch_icon_library')).toEqual([{ url: 'https://one.example/icons.json' }]);
    p.click(p.$$('.icon-library-chip button')[1]);
    await settle();
    p.type('.icon-search-row input', '');
    expect(shown()).toBe(3);
    p.click(p.$$('.icon-grid button')[2]);
    await settle();
    expect(p.$('.icon-picker')).toBeNull();
    expect(bridge.settings.activeServerId).toBe('b');
    expect(bridge.settings.servers[1]).toMatchObject({ icon: 'https://h/2.png', iconUrl: 'https://h/2.png' });
  });

  it("opens on the first of the settings' libraries when the settings arrive after the page", async () => {
    const stored = {
      servers: [serverProfile({ id: 'a', stats: online })],
      activeServerId: 'a',
      iconLibraries: ['https://one.example/icons.json', 'https://two.example/more.json'],
    };
    const p = mount({ settings: {}, handlers: { fetch_icon_library: () => ({ ok: true, data: icons.slice(0, 2) }) } });
    bridge.settings = stored;
    act(() => p.store.setState({ settings: stored }));
    p.click(p.$('.server-card .server-icon'));
    await settle();
    expect(bridge.callsOf('fetch_icon_library')).toEqual([{ url: 'https://one.example/icons.json' }]);
    expect(p.$('.icon-library-chip.active').textContent).toBe('icons');
    expect(p.$$('.icon-grid button')).toHaveLength(2);
  });

  it('adds and deletes libraries as patches of iconLibraries', async () => {
    const p = mount({
      settings: {
        servers: [serverProfile({ stats: online })],
        activeServerId: 'srv-1',
        iconLibraries: ['https://one.example/a.json'],
      },
      handlers: {
        fetch_icon_library: ({ url }) =>
          url.includes('two') ? { ok: true, data: icons.slice(0, 2) } : { ok: false, message: 'Icon library HTTP 404' },
      },
    });
    p.click('.server-card .server-icon');
    await settle();
    expect(p.$('.icon-library-delete')).toBeNull();
    p.click(p.button('添加图标库'));
    expect(document.activeElement).toBe(p.$('.icon-library-add-row input'));
    p.type('.icon-library-add-row input', '  https://two.example/b.json ');
    fireEvent.keyDown(p.$('.icon-library-add-row input'), { key: 'Enter' });
    await settle();
    expect(p.$('.icon-library-add-row')).toBeNull();
    expect(bridge.settings.iconLibraries).toEqual(['https://one.example/a.json', 'https://two.example/b.json']);
    expect(p.$$('.icon-grid button')).toHaveLength(2);
    // Deleting the second makes the first current; its failed fetch empties the grid.
    p.click(p.$$('.icon-library-delete')[1]);
    await settle();
    expect(bridge.settings.iconLibraries).toEqual(['https://one.example/a.json']);
    expect(p.$$('.icon-grid button')).toHaveLength(0);
    expect(saves().every((patch) => Object.keys(patch).join() === 'iconLibraries')).toBe(true);
  });
});
