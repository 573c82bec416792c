import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { uiTexts } from '../../texts.js';
import { startDanmakuLoad } from './loader.js';

const media = { id: 'm-1', mediaType: 'movie', title: 'Film' };
let updates;

function load(fetch, extra = {}) {
  return startDanmakuLoad({
    template: 'https://dm.test/c.json',
    media,
    getDuration: () => 5400.7,
    fetch,
    onUpdate: (update) => updates.push(update),
    ...extra,
  });
}

const settle = () => vi.advanceTimersByTimeAsync(0);

beforeEach(() => {
  vi.useFakeTimers();
  updates = [];
});
afterEach(() => vi.useRealTimers());

describe('danmaku loader', () => {
  it('sends the expanded URL and the media, and shifts every time (never below 0)', async () => {
    const fetch = vi.fn(async () => ({
      ok: true,
      data: { content: '[[1,1,0,"a"],[5,1,0,"b"]]', contentType: 'application/json', shift: -2 },
    }));
    load(fetch);
    await settle();
    expect(fetch).toHaveBeenCalledWith({
      url: 'https://dm.test/c.json?id=m-1&embyId=m-1&mediaType=movie&title=Film&duration=5400',
      media,
    });
    expect(updates.at(-1)).toEqual({
      comments: [
        { id: 'json-array-0', time: 0, text: 'a', mode: 'scroll', color: '#ffffff' },
        { id: 'json-array-1', time: 3, text: 'b', mode: 'scroll', color: '#ffffff' },
      ],
      count: 2,
      status: '',
    });
    expect(updates).toContainEqual({ loading: true });
    expect(updates).toContainEqual({ loading: false });
  });

  it('a document with no comment shows the parsed-empty status', async () => {
    load(async () => ({ ok: true, data: { content: '<html>', contentType: 'text/html' } }));
    await settle();
    expect(updates.at(-1)).toEqual({ comments: [], count: 0, status: uiTexts.player.danmakuParsedEmpty });
  });

  it.each([
    [
      'the host message',
      { ok: false, message: 'Danmaku source did not match the current media.' },
      'Danmaku source did not match the current media.',
    ],
    ['"Danmaku unavailable" without one', { ok: true, data: { content: '' } }, 'Danmaku unavailable'],
  ])('two failures show %s', async (_name, answer, status) => {
    const fetch = vi.fn(async () => answer);
    load(fetch);
    await settle();
    expect(fetch).toHaveBeenCalledTimes(1);
    expect(updates.some((u) => 'status' in u)).toBe(false);
    await vi.advanceTimersByTimeAsync(240);
    expect(fetch).toHaveBeenCalledTimes(2);
    expect(updates.at(-1)).toEqual({ status });
  });

  it('a retry that succeeds shows the comments', async () => {
    const fetch = vi
      .fn()
      .mockRejectedValueOnce('Velt bridge is not available.')
      .mockResolvedValueOnce({ ok: true, data: { content: '1 hi' } });
    load(fetch);
    await vi.advanceTimersByTimeAsync(240);
    expect(updates.at(-1)).toMatchObject({ count: 1, status: '' });
  });

  it('a template that is not a URL fails twice with the error text', async () => {
    const fetch = vi.fn();
    load(fetch, { template: 'nonsense' });
    await vi.advanceTimersByTimeAsync(240);
    expect(fetch).not.toHaveBeenCalled();
    expect(updates.at(-1).status).toMatch(/url/i);
  });

  it('a cancelled or superseded load reports nothing more', async () => {
    let answer;
    const fetch = () => new Promise((resolve) => (answer = resolve));
    const cancel = load(fetch);
    await settle();
    const seen = updates.length;
    cancel();
    answer({ ok: true, data: { content: '1 late' } });
    await settle();
    expect(updates).toHaveLength(seen);

    let current = true;
    const failing = vi.fn(async () => ({ ok: false, message: 'no' }));
    load(failing, { isCurrent: () => current });
    await settle();
    current = false;
    await vi.advanceTimersByTimeAsync(240);
    expect(failing).toHaveBeenCalledTimes(1);
  });
});
