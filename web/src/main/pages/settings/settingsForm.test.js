import { describe, expect, it } from 'vitest';
import { defaultUiSettings } from '../../../texts.js';
import { FORM_KEYS, clampBuffer, formFromSettings, settingsPatch, tmdbStatusOf } from './settingsForm.js';

describe('settings form', () => {
  it('fills every field with its fallback', () => {
    const rows = [
      // [stored, field, form value]
      [{}, 'playerEngine', 'mpv'],
      [{ playerEngine: '' }, 'playerEngine', 'mpv'],
      [{ themeMode: 'light' }, 'themeMode', 'light'],
      [{}, 'themeMode', 'dark'],
      [{ defaultSubtitleLanguage: '' }, 'defaultSubtitleLanguage', 'zh'],
      [{}, 'defaultAudioLanguage', 'default'],
      [{}, 'audioEnhancementMode', 'off'],
      [{ bufferSizeMb: 0 }, 'bufferSizeMb', 384],
      [{ bufferSizeMb: 1024 }, 'bufferSizeMb', 1024],
      [{}, 'showResourceTags', true],
      [{ showResourceTags: 0 }, 'showResourceTags', true],
      [{ showResourceTags: false }, 'showResourceTags', false],
      [{ detailSlimProgressEnabled: false }, 'detailSlimProgressEnabled', false],
      [{ overviewCollapseEnabled: 1 }, 'overviewCollapseEnabled', true],
      [{}, 'danmakuEnabled', false],
      [{ danmakuOpacity: null }, 'danmakuOpacity', 0.85],
      [{ danmakuOpacity: 0 }, 'danmakuOpacity', 0],
      [{}, 'danmakuFontSize', 26],
      [{}, 'danmakuArea', 0.5],
      [{ danmakuOffset: -2.5 }, 'danmakuOffset', -2.5],
    ];
    rows.forEach(([stored, key, value]) =>
      expect(formFromSettings(stored)[key], `${key} ${JSON.stringify(stored)}`).toBe(value),
    );
    expect(Object.keys(formFromSettings(defaultUiSettings)).sort()).toEqual([...FORM_KEYS].sort());
  });

  it('rounds the buffer size, then clamps it', () => {
    const rows = [
      ['', 384],
      [0, 384],
      ['abc', 384],
      [20000, 10240],
      [100, 128],
      [200, 200],
      ['200', 200],
      [200.6, 201],
      [127.4, 128],
      [10240.4, 10240],
    ];
    rows.forEach(([input, stored]) => expect(clampBuffer(input), String(input)).toBe(stored));
  });

  it('saves the form keys with TMDB on, the languages defaulted and the danmaku numbers converted', () => {
    const form = {
      ...formFromSettings({}),
      tmdbApiKey: '',
      defaultAudioLanguage: '',
      danmakuSpeed: '1.5',
      bufferSizeMb: '',
    };
    const patch = settingsPatch(form);
    expect(Object.keys(patch).sort()).toEqual([...FORM_KEYS, 'tmdbEnabled'].sort());
    expect(patch).toMatchObject({
      tmdbEnabled: true,
      defaultAudioLanguage: 'default',
      danmakuSpeed: 1.5,
      bufferSizeMb: 384,
    });
  });

  it('words the TMDB check from its message and details', () => {
    const rows = [
      [
        { ok: true, message: 'M', data: { movieCount: 20, tvCount: 20, movieSample: '', tvSample: 'S' } },
        'M / Movie 20 | TV 20 | S',
      ],
      [
        { ok: true, message: 'M', data: { movieCount: 0, tvCount: 1, movieSample: 'A', tvSample: 'B' } },
        'M / Movie 0 | TV 1 | A | B',
      ],
      [{ ok: false, message: 'TMDB API key is empty' }, 'TMDB API key is empty'],
      [{ ok: true, message: '', data: null }, ''],
    ];
    rows.forEach(([answer, text]) => expect(tmdbStatusOf(answer)).toBe(text));
  });
});
