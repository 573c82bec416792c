import { describe, expect, it } from 'vitest';
import { DEFAULT_ICON_LIBRARY } from '../../../texts.js';
import {
  canSave,
  filterIcons,
  iconLibraryLabel,
  moveLine,
  needsLogin,
  newServerProfile,
  nextLineName,
  removeLine,
  verificationKey,
  withServerList,
} from './serverRules.js';

const line = (id, name = id, url = `http://${id}:8096`) => ({ id, name, url });
const stored = {
  id: 's1',
  name: 'Home',
  username: 'alice',
  userId: 'u1',
  accessToken: 'tok',
  activeLineId: 'a',
  lines: [line('a', '主线路')],
};

describe('server rules', () => {
  it('names a new line one past the largest trailing number', () => {
    const rows = [
      [['主线路'], '线路2'],
      [['主线路', '线路3'], '线路4'],
      [['线路10', 'b2'], '线路11'],
      [['0'], '线路2'],
      [[], '线路2'],
    ];
    rows.forEach(([names, expected]) => {
      expect(nextLineName(names.map((name, i) => line(`l${i}`, name))), names.join()).toBe(expected);
    });
  });

  it('drops a dragged line at the index its target had before the removal', () => {
    const lines = [line('a'), line('b'), line('c')];
    const ids = (list) => list.map((item) => item.id).join('');
    expect(ids(moveLine(lines, 'a', 'c'))).toBe('bca');
    expect(ids(moveLine(lines, 'c', 'a'))).toBe('cab');
    expect(ids(moveLine(lines, 'b', 'c'))).toBe('acb');
    expect(moveLine(lines, 'b', 'b')).toBe(lines);
    expect(moveLine(lines, 'x', 'b')).toBe(lines);
  });

  it('labels icon libraries by repository, file or host', () => {
    const rows = [
      [DEFAULT_ICON_LIBRARY, 'icons'],
      ['https://raw.githubusercontent.com/someone/emby-icons/main/x.json', 'emby-icons'],
      ['https://raw.githubusercontent.com/only', 'only'],
      ['https://icons.example.com/sets/icons.JSON', 'icons'],
      ['https://icons.example.com/', 'icons.example.com'],
      ['http://127.0.0.1:9000/icons.json', 'icons'],
      ['abc', 'abc'],
      ['http://', ''],
      [`https:// ${'x'.repeat(40)}`, ` ${'x'.repeat(33)}`],
    ];
    rows.forEach(([address, label]) => expect(iconLibraryLabel(address), address).toBe(label));
  });

  it('refuses to delete a filled line while another is empty, and moves the active line on', () => {
    const profile = { ...stored, activeLineId: 'b', lines: [line('a'), line('b'), line('c', '线路3', '')] };
    expect(removeLine(profile, 'a').refusal).toBe('请先补全其他空线路，再删除已填写线路');
    expect(removeLine(profile, 'a').profile).toBe(profile);
    const withoutEmpty = removeLine(profile, 'c').profile;
    expect(withoutEmpty.lines.map((item) => item.id)).toEqual(['a', 'b']);
    const full = { ...stored, activeLineId: 'b', lines: [line('a'), line('b')] };
    expect(removeLine(full, 'b').profile).toMatchObject({ activeLineId: 'a', lines: [line('a')] });
    expect(removeLine({ ...stored }, 'a').profile.lines).toHaveLength(1);
  });

  it('decides login and save by the edit copy, the password and the current check', () => {
    const renamed = { ...stored, name: 'Other' };
    const okFor = (edit, password) => ({ status: 'ok', key: verificationKey(edit, password) });
    const twoLines = { ...stored, activeLineId: 'n', lines: [...stored.lines, line('n', '线路2', '')] };
    const rows = [
      // [edit, password, check, needs login, can save]
      [renamed, '', undefined, false, true],
      [{ ...stored, username: ' alice ' }, '', undefined, false, true],
      [{ ...stored, username: 'bob' }, '', undefined, true, false],
      [stored, 'pw', undefined, true, false],
      [stored, 'pw', okFor(stored, 'pw'), true, true],
      [stored, 'pw2', okFor(stored, 'pw'), true, false],
      [stored, 'pw', { ...okFor(stored, 'pw'), status: 'error' }, true, false],
      [twoLines, 'pw', okFor(twoLines, 'pw'), true, false],
      [{ ...stored, username: '' }, '', undefined, true, false],
    ];
    rows.forEach(([edit, password, check, login, save], i) => {
      expect(needsLogin(stored, edit, password), `row ${i}`).toBe(login);
      expect(canSave(stored, edit, password, check), `row ${i}`).toBe(save);
    });
    expect(needsLogin({ ...stored, accessToken: '' }, stored, '')).toBe(true);
  });

  it('filters icons by name, id or address, ignoring case and blanks', () => {
    const icons = [
      { id: 'emby', name: 'Emby', url: 'https://h/e.png' },
      { id: 7, name: 'Plex', url: 'https://h/PLEX.png' },
      { name: 'Nameless' },
    ];
    expect(filterIcons(icons, '')).toBe(icons);
    expect(filterIcons(icons, '  plex ').map((icon) => icon.name)).toEqual(['Plex']);
    expect(filterIcons(icons, '7').map((icon) => icon.name)).toEqual(['Plex']);
    expect(filterIcons(icons, 'e.png').map((icon) => icon.name)).toEqual(['Emby']);
  });

  it('makes new profiles and server lists with their session keys', () => {
    const profile = newServerProfile('http://nas:8096');
    expect(profile).toMatchObject({
      name: 'Emby',
      icon: 'tavmark',
      accessToken: '',
      stats: { online: false, movieCount: 0 },
    });
    expect(profile.id).toMatch(/^server-[0-9a-z]+$/);
    expect(profile.lines).toEqual([{ id: profile.activeLineId, name: '主线路', url: 'http://nas:8096' }]);
    const settings = { activeServerId: 's1', servers: [stored], themeMode: 'light' };
    expect(withServerList(settings, [], 's1')).toMatchObject({
      servers: [],
      activeServerId: '',
      embyServerUrl: '',
      embyAccessToken: '',
      themeMode: 'light',
    });
    expect(withServerList(settings, [stored])).toMatchObject({
      activeServerId: 's1',
      embyServerUrl: 'http://a:8096',
      embyUserId: 'u1',
    });
  });
});
