// The script the shell injects into its pages, run here in jsdom with a fake
// message handler in place of WebKit's.
import { readFileSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { beforeAll, beforeEach, describe, expect, it } from 'vitest';

const scriptPath = resolve(dirname(fileURLToPath(import.meta.url)), '../../src/velt/bridge_script.js');
let answer = () => JSON.stringify({ ok: null });
const sent = [];

beforeAll(() => {
  const install = new Function(`return (${readFileSync(scriptPath, 'utf8')});`)();
  install({
    label: 'player',
    post: (message) => {
      sent.push(JSON.parse(message));
      return Promise.resolve(answer(JSON.parse(message)));
    },
  });
});

beforeEach(() => {
  sent.length = 0;
  answer = () => JSON.stringify({ ok: null });
  document.body.innerHTML = '';
});

const internals = () => window.__VELT_INTERNALS__;
// Calls leave through a promise chain: let it run.
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('invoke', () => {
  it('sends the command with its arguments and resolves with the answer', async () => {
    answer = () => JSON.stringify({ ok: { ok: true, message: 'Window command handled.', data: null } });
    const result = await internals().invoke('main_window_control', { payload: { action: 'x', gone: undefined } });
    expect(result).toEqual({ ok: true, message: 'Window command handled.', data: null });
    expect(sent).toEqual([{ cmd: 'main_window_control', args: { payload: { action: 'x' } } }]);
  });

  it('sends no argument object when there is none', async () => {
    await internals().invoke('get_settings');
    expect(sent).toEqual([{ cmd: 'get_settings' }]);
  });

  it('rejects with the bare text of a refusal', async () => {
    answer = () => JSON.stringify({ err: 'Command nope not found' });
    await expect(internals().invoke('nope')).rejects.toBe('Command nope not found');
  });

  it('gives the global API object the same road', async () => {
    answer = () => JSON.stringify({ ok: false });
    expect(await window.__VELT__.core.invoke('window|is_always_on_top', { label: 'player' })).toBe(false);
    expect(await window.__VELT__.window.getCurrentWindow().isAlwaysOnTop()).toBe(false);
    expect(sent[1]).toEqual({ cmd: 'window|is_always_on_top', args: { label: 'player' } });
    expect(internals().metadata.currentWindow.label).toBe('player');
  });
});

describe('events', () => {
  it('reaches each listener with event and payload until it unlistens', async () => {
    const got = [];
    const unlisten = await internals().listen('deep-link', (message) => got.push(message));
    const other = await internals().listen('playback-updated', () => got.push('wrong'));
    internals().dispatch({ event: 'deep-link', payload: ['tavrin://oauth/trakt?code=x'] });
    expect(got).toEqual([{ event: 'deep-link', payload: ['tavrin://oauth/trakt?code=x'], id: expect.any(Number) }]);
    unlisten();
    internals().dispatch({ event: 'deep-link', payload: [] });
    expect(got).toHaveLength(1);
    await settle();
    expect(sent.map((m) => m.cmd)).toEqual(['event|listen', 'event|listen', 'event|unlisten']);
    other();
  });

  it('drops the listener when the shell refuses it', async () => {
    answer = (m) => JSON.stringify(m.cmd === 'event|listen' ? { err: 'not allowed' } : { ok: null });
    const got = [];
    await expect(internals().listen('x', () => got.push(1))).rejects.toBe('not allowed');
    internals().dispatch({ event: 'x', payload: null });
    expect(got).toEqual([]);
  });

  it('keeps delivering when one listener throws', async () => {
    const got = [];
    const a = await internals().listen('e', () => {
      throw new Error('boom');
    });
    const b = await internals().listen('e', (m) => got.push(m.payload));
    const quiet = console.error;
    console.error = () => {};
    internals().dispatch({ event: 'e', payload: 7 });
    console.error = quiet;
    expect(got).toEqual([7]);
    a();
    b();
  });
});

describe('drag regions', () => {
  // [markup, id of the pressed element, starts a drag]
  const rows = [
    ['<div class="drag-region"><span id="t">title</span></div>', 't', true],
    ['<div data-velt-drag-region><b id="t">x</b></div>', 't', true],
    ['<div class="drag-region"><button><i id="t">x</i></button></div>', 't', false],
    ['<div class="drag-region"><input id="t"></div>', 't', false],
    ['<div class="drag-region"><select id="t"></select></div>', 't', false],
    ['<div class="drag-region"><textarea id="t"></textarea></div>', 't', false],
    ['<div class="drag-region"><div class="no-drag"><span id="t">x</span></div></div>', 't', false],
    ['<div data-velt-drag-region><div class="player-window-cluster"><span id="t">x</span></div></div>', 't', false],
    ['<div class="drag-region-like"><span id="t">x</span></div>', 't', false],
    ['<div id="t">plain</div>', 't', false],
  ];

  it.each(rows)('%s', async (markup, id, drags) => {
    document.body.innerHTML = markup;
    const target = document.getElementById(id);
    expect(internals().isDragTarget(target)).toBe(drags);
    target.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0 }));
    await settle();
    expect(sent.some((m) => m.cmd === '__velt|start_drag')).toBe(drags);
  });

  it('ignores the other buttons', async () => {
    document.body.innerHTML = '<div class="drag-region" id="t"></div>';
    document.getElementById('t').dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 2 }));
    await settle();
    expect(sent).toEqual([]);
  });

  it('treats a text node like its element', () => {
    document.body.innerHTML = '<div class="drag-region" id="t">words</div>';
    expect(internals().isDragTarget(document.getElementById('t').firstChild)).toBe(true);
  });
});

describe('installation', () => {
  it('cannot be replaced by the page', () => {
    const before = window.__VELT_INTERNALS__;
    try {
      window.__VELT_INTERNALS__ = { invoke: () => 'forged' };
    } catch {
      // strict mode throws; either way nothing changes
    }
    expect(window.__VELT_INTERNALS__).toBe(before);
  });
});
