import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent } from '@testing-library/react';
import { installFakeBridge } from '../../test/fakeBridge.js';
import { settle } from '../../test/settle.js';
import { createMainActions } from '../loaders.js';
import { createMainStore } from '../mainState.js';
import SettingsView from './SettingsView.jsx';
import { renderInStore } from '../pageHarness.jsx';

globalThis.IS_REACT_ACT_ENVIRONMENT = true;

let bridge;
beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
});
afterEach(() => {
  cleanup();
  bridge.uninstall();
  vi.useRealTimers();
});

function mount({ settings, handlers, notice = null } = {}) {
  bridge = installFakeBridge({ settings, handlers });
  // The real actions over the fake bridge; the saved document they are
  // handed is watched.
  const store = createMainStore();
  const actions = createMainActions(store);
  const onSettingsChange = vi.spyOn(actions, 'settingsSaved');
  const view = renderInStore(<SettingsView />, {
    store,
    actions,
    state: { view: 'settings', settings: bridge.settings, traktNotice: notice },
  });
  const $ = (css) => view.container.querySelector(css);
  const $$ = (css) => [...view.container.querySelectorAll(css)];
  const button = (text) => $$('button').find((item) => item.textContent === text);
  const tab = (text) => fireEvent.click(button(text));
  const field = (caption) =>
    $$('.field-block')
      .find((block) => block.firstChild.textContent === caption)
      .querySelector('input');
  return { ...view, onSettingsChange, $, $$, button, tab, field };
}

describe('SettingsView', () => {
  it('saves a patch of the form keys, so keys written meanwhile survive', async () => {
    const p = mount({ settings: { themeMode: 'dark', bufferSizeMb: 512, skipMarkers: {} } });
    // The player window saves its own keys while the page is open.
    bridge.settings = {
      ...bridge.settings,
      skipMarkers: { 'media:1': { intro: 10 } },
      lastPlayerVolume: 35,
      watchlistIds: ['m9'],
    };
    fireEvent.click(p.button('浅色模式'));
    p.tab('播放器');
    fireEvent.change(p.$('.range-field input[type=number]'), { target: { value: '200.6' } });
    p.tab('弹幕');
    fireEvent.click(p.$('.toggle-row input'));
    fireEvent.click(p.button('保存设置'));
    await settle();
    const [patch] = bridge.callsOf('save_settings');
    expect(patch).toMatchObject({ themeMode: 'light', bufferSizeMb: 201, danmakuEnabled: true, tmdbEnabled: true });
    expect(Object.keys(patch)).not.toContain('skipMarkers');
    expect(bridge.settings).toMatchObject({
      skipMarkers: { 'media:1': { intro: 10 } },
      lastPlayerVolume: 35,
      watchlistIds: ['m9'],
    });
    expect(p.onSettingsChange).toHaveBeenCalledWith(bridge.settings);
    expect(p.$('.settings-save-toast').textContent).toBe('设置已保存');
    await settle(1799);
    expect(p.$('.settings-save-toast')).not.toBeNull();
    await settle(1);
    expect(p.$('.settings-save-toast')).toBeNull();
  });

  it('shows nothing when the save is rejected', async () => {
    const p = mount({ handlers: { save_settings: () => Promise.reject('Save settings failed: disk full') } });
    fireEvent.click(p.button('保存设置'));
    await settle();
    expect(p.onSettingsChange).not.toHaveBeenCalled();
    expect(p.$('.settings-save-toast')).toBeNull();
  });

  it("draws the six tabs with their controls, in the platform's words", () => {
    const p = mount({ settings: { mpvPath: '' } });
    expect(p.$$('.settings-tabs button').map((el) => el.textContent)).toEqual([
      '通用',
      '播放器',
      '媒体',
      '弹幕',
      '聚合',
      '外部连接',
    ]);
    expect(p.$('.settings-tabs .active').textContent).toBe('通用');
    expect(p.field('日志导出目录').placeholder).toBe('~/.local/share/Tavrin/logs');
    p.tab('播放器');
    expect(p.field('mpv 路径').placeholder).toBe('留空则自动查找 mpv');
    expect(p.$$('.settings-column')).toHaveLength(2);
    p.tab('弹幕');
    expect(p.$$('input[type=range]').map((el) => [el.min, el.max, el.step])).toEqual([
      ['0.1', '1', '0.05'],
      ['16', '48', '1'],
      ['0.5', '2', '0.1'],
      ['0.125', '1', '0.125'],
      ['-10', '10', '0.5'],
    ]);
    p.tab('聚合');
    expect(p.$$('.toggle-row span').map((el) => el.textContent)).toEqual(['聚合搜索', '聚合继续播放', '聚合收藏']);
  });

  it('checks TMDB with the unsaved key and shows the answer or the rejection', async () => {
    const answers = [
      () => ({
        ok: true,
        message: 'TMDB connection is available.',
        data: { movieCount: 20, tvCount: 20, movieSample: '', tvSample: 'S' },
      }),
      () => Promise.reject('boom'),
      () => Promise.reject(''),
    ];
    const p = mount({ handlers: { check_tmdb_connection: () => answers.shift()() } });
    p.tab('外部连接');
    fireEvent.change(p.field('TMDB API Key'), { target: { value: ' k1 ' } });
    fireEvent.click(p.button('检查 TMDB 连通'));
    expect(p.button('正在检查 TMDB').disabled).toBe(true);
    await settle();
    expect(bridge.callsOf('check_tmdb_connection')).toEqual([{ apiKey: ' k1 ' }]);
    expect(p.$('.tmdb-inline-status').textContent).toBe('TMDB connection is available. / Movie 20 | TV 20 | S');
    fireEvent.click(p.button('检查 TMDB 连通'));
    await settle();
    expect(p.$('.tmdb-inline-status').textContent).toBe('boom');
    fireEvent.click(p.button('检查 TMDB 连通'));
    await settle();
    expect(p.$('.tmdb-inline-status').textContent).toBe('TMDB check failed.');
    expect(bridge.callsOf('save_settings')).toEqual([]);
  });

  it('opens the Trakt link, shows each new notice once and unlinks with a patch', async () => {
    const p = mount({
      handlers: { open_trakt_auth: () => ({ ok: true, message: 'Trakt auth opened.', data: null }) },
      notice: { id: 5, ok: false, message: 'Trakt auth state mismatch.' },
    });
    p.tab('外部连接');
    expect(p.$('.trakt-inline-status').textContent).toBe('Trakt auth state mismatch.');
    fireEvent.click(p.button('登录 Trakt'));
    await settle();
    expect(bridge.callsOf('open_trakt_auth')).toEqual([{}]);
    expect(p.$('.trakt-inline-status').textContent).toBe('Trakt auth opened.');
    // The same notice again changes nothing; a new one shows.
    p.update({ traktNotice: { id: 5, ok: false, message: 'Trakt auth state mismatch.' } });
    expect(p.$('.trakt-inline-status').textContent).toBe('Trakt auth opened.');
    const linked = {
      ...bridge.settings,
      traktEnabled: true,
      traktAccessToken: 'at',
      traktUsername: 'viewer',
      traktClientId: 'cid',
    };
    bridge.settings = linked;
    p.update({ settings: linked, traktNotice: { id: 6, ok: true, message: 'Trakt linked: viewer' } });
    expect(p.$('.trakt-inline-status.is-linked').textContent).toBe('Trakt 已连接: viewer');
    fireEvent.click(p.button('退出 Trakt'));
    await settle();
    expect(bridge.callsOf('save_settings')).toEqual([
      {
        traktEnabled: false,
        traktAccessToken: '',
        traktRefreshToken: '',
        traktTokenCreatedAt: 0,
        traktExpiresIn: 0,
        traktUsername: '',
      },
    ]);
    expect(bridge.settings.traktClientId).toBe('cid');
    expect(p.onSettingsChange).toHaveBeenCalledWith(expect.objectContaining({ traktEnabled: false, traktClientId: 'cid' }));
  });

  it('exports the logs and takes a browsed mpv path', async () => {
    const p = mount({
      handlers: {
        open_log_directory: () => ({ ok: false, message: 'Log export failed: no folder' }),
        select_mpv: () => '/opt/mpv/mpv',
      },
    });
    fireEvent.click(p.button('导出日志'));
    await settle();
    expect(p.$('.settings-save-toast').textContent).toBe('Log export failed: no folder');
    p.tab('播放器');
    fireEvent.click(p.$('.path-field .icon-button'));
    await settle();
    expect(p.field('mpv 路径').value).toBe('/opt/mpv/mpv');
  });
});

describe('settings saved into the frame', () => {
  it('clears the calendar when Trakt is unlinked and reloads it when linked', async () => {
    bridge = installFakeBridge({
      handlers: { get_trakt_calendar: () => ({ ok: true, data: [{ id: 'c1' }] }) },
    });
    const store = createMainStore();
    const actions = createMainActions(store);
    store.setState({ calendarItems: [{ id: 'old' }] });
    actions.settingsSaved({ ...bridge.settings, traktEnabled: true });
    await settle();
    expect(store.getState().calendarItems).toEqual([{ id: 'c1' }]);
    actions.settingsSaved({ ...bridge.settings, traktEnabled: false });
    expect(store.getState().calendarItems).toEqual([]);
    actions.dispose();
  });
});
