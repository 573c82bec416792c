import { describe, expect, it } from 'vitest';
import { episodeLine, formatClock, parseTimeInput, playerTitle, playerTitleLogo, rateText } from './format.js';
import {
  bufferSegments,
  defaultPlayerState,
  episodePage,
  episodePageCount,
  playedPercent,
  pointerPercent,
  resourceTags,
  resumeFraction,
  subtitleMarginAbove,
} from './playerLogic.js';
import { effectiveOutro, skipAction, skipMarkerKey, withSkipMarker, withoutSkipMarkers } from './skipMarkers.js';
import { languageName, subtitlesOff, trackEntries } from './tracks.js';

const status = (over) => ({ ...defaultPlayerState, ...over });

describe('subtitle margin', () => {
  it.each([
    // bar height, window height, margin in mpv's 720-high units
    [112, 720, 120],
    [112, 640, 135],
    [0, 720, 22],
    [112, 0, 22],
    [2, 720, 22],
    [900, 720, 600],
  ])('a %s px bar in a %s px window gives %s', (bar, height, margin) =>
    expect(subtitleMarginAbove(bar, height)).toBe(margin),
  );
});

describe('formatting', () => {
  it.each([
    [59.9, '0:59'],
    [3600, '1:00:00'],
    [-5, '0:00'],
    [75, '1:15'],
    [3723, '1:02:03'],
    [undefined, '0:00'],
  ])('formatClock(%s) is %s', (seconds, text) => expect(formatClock(seconds)).toBe(text));

  it.each([
    ['75', 75],
    ['12.5', 12.5],
    ['1:15', 75],
    ['1:02:03', 3723],
    [' 90 ', 90],
    ['1:-2', null],
    ['a:b', null],
    ['1:2:3:4', null],
    ['', null],
    ['1:', null],
  ])('parseTimeInput(%j) is %s', (text, seconds) => expect(parseTimeInput(text)).toBe(seconds));

  it('titles, logos, episode lines and rates', () => {
    const series = { id: 's1', titleLogo: 'series.png' };
    const episode = { id: 'e1', mediaType: 'episode', seriesId: 's1', title: 'Pilot', titleLogo: 'own.png' };
    expect(playerTitle({ title: 'Film' })).toBe('Film');
    expect(playerTitle({ title: 'Pilot', seriesTitle: 'Show' })).toBe('Show');
    expect(playerTitle(null)).toBe('Tavrin');
    expect(playerTitleLogo(episode, series)).toBe('series.png');
    expect(playerTitleLogo(episode, { id: 'other', titleLogo: 'x.png' })).toBe('own.png');
    expect(playerTitleLogo({ id: 'm', mediaType: 'movie' }, series)).toBe('series.png');
    expect(episodeLine(episode)).toBe('S1E1 - Pilot');
    expect(episodeLine({ ...episode, seasonNumber: 2, episodeNumber: 10, episodeTitle: 'End' })).toBe('S2E10 - End');
    expect(episodeLine({ mediaType: 'movie', title: 'Film' })).toBe('');
    expect([1.25, 2, 0.5, 1].map(rateText)).toEqual(['1.25x', '2x', '0.50x', '1x']);
  });
});

describe('seek bar', () => {
  const rect = { left: 100, width: 400 };
  it.each([
    [100, 0],
    [300, 50],
    [50, 0],
    [900, 100],
  ])('pointer at %s is %s percent', (x, percent) => expect(pointerPercent(x, rect)).toBe(percent));

  it('a bar without width gives 0', () => expect(pointerPercent(10, { left: 0, width: 0 })).toBe(0));

  it.each([
    [
      'ranges become segments, tiny ones dropped',
      {
        duration: 200,
        bufferRanges: [
          { start: 20, end: 60 },
          { start: 100, end: 100.05 },
        ],
      },
      [{ start: 10, width: 20 }],
    ],
    [
      'ranges are clamped to the bar',
      { duration: 100, bufferRanges: [{ start: 90, end: 250 }] },
      [{ start: 90, width: 100 }],
    ],
    [
      'the percent alone gives one segment from 0',
      { duration: 100, time: 40, bufferPercent: 30 },
      [{ start: 0, width: 40 }],
    ],
    ['no duration gives nothing', { duration: 0, bufferPercent: 50 }, []],
  ])('%s', (_name, over, segments) => expect(bufferSegments(status(over))).toEqual(segments));

  it('played percent is clamped and 0 without a duration', () => {
    expect(playedPercent(status({ time: 30, duration: 120 }))).toBe(25);
    expect(playedPercent(status({ time: 300, duration: 120 }))).toBe(100);
    expect(playedPercent(status({ time: 30, duration: 0 }))).toBe(0);
  });
});

describe('resume, tags, episode pages', () => {
  it.each([
    [{ progress: 0.5 }, 0.5],
    [{ progressTicks: 3e9, duration: 6e9, progress: 0.9 }, 0.5],
    [{ progress: 0.96 }, null],
    [{ progress: 0.01 }, null],
    [{}, null],
  ])('resume fraction of %j is %s', (media, fraction) => expect(resumeFraction({ id: 'm', ...media })).toBe(fraction));

  it('resource tags with an HDR tag toned by the output', () => {
    const resource = { resolution: '4K', videoRangeType: 'DOVI', videoProfile: 'dv.08', audioCodec: 'EAC3' };
    expect(resourceTags(resource, true, false)).toEqual([
      { label: '4K', tone: 'normal' },
      { label: 'DOVI', tone: 'active' },
      { label: 'EAC3', tone: 'normal' },
    ]);
    expect(resourceTags(resource, true, true)[1].tone).toBe('inactive');
    expect(resourceTags({ dynamicRange: 'SDR', frameRate: '24' }, false, false)).toEqual([{ label: '24', tone: 'normal' }]);
    expect(resourceTags(null, false, false)).toEqual([]);
  });

  it('50 episodes make 3 pages; a missing number shows the position', () => {
    const episodes = Array.from({ length: 50 }, (_, i) => ({ id: `e${i}`, episodeNumber: i === 6 ? 0 : i + 1 }));
    expect(episodePageCount(50)).toBe(3);
    expect(episodePageCount(0)).toBe(1);
    expect(episodePage(episodes, 0).entries[6].number).toBe('07');
    expect(episodePage(episodes, 2).entries.map((entry) => entry.episode.id)).toEqual(['e48', 'e49']);
    expect(episodePage(episodes, 9).shown).toBe(2);
  });
});

describe('skip markers', () => {
  const episode = { id: 'e1', mediaType: 'episode', seriesId: 's1', seasonNumber: 2 };
  const when = new Date('2026-01-02T03:04:05Z');

  it('keys per season, per film, none without media', () => {
    expect(skipMarkerKey(episode, null)).toBe('series:s1:season:2');
    expect(skipMarkerKey({ id: 'e2', mediaType: 'episode', parentId: 'p' }, { id: 'series-9' })).toBe(
      'series:series-9:season:1',
    );
    expect(skipMarkerKey({ id: 'm1', mediaType: 'movie' }, null)).toBe('media:m1');
    expect(skipMarkerKey(null, null)).toBe('');
  });

  it.each([
    ['an outro typed at 23:00 of 1500 s is stored from the end', {}, 'outro', 1380, 1500, { outroFromEnd: 120 }],
    ['an outro without a known duration is removed', { k: { outro: 1380, intro: 90 } }, 'outro', 1380, 0, { intro: 90 }],
    ['setting the outro replaces the absolute form', { k: { outro: 1380 } }, 'outro', 1400, 1500, { outroFromEnd: 100 }],
    ['an intro is clamped to the duration', {}, 'intro', 2000, 1500, { intro: 1500 }],
    ['an intro is kept while the duration is unknown', {}, 'intro', 95, 0, { intro: 95 }],
    ['clearing the only marker removes the entry', { k: { intro: 90 } }, 'intro', null, 1500, undefined],
  ])('%s', (_name, map, kind, seconds, duration, expected) => {
    const next = withSkipMarker(map, 'k', kind, seconds, duration, when);
    if (expected === undefined) expect(next).not.toHaveProperty('k');
    else expect(next.k).toEqual({ ...expected, updatedAt: '2026-01-02T03:04:05.000Z' });
  });

  it('clear all drops only the current key; the absolute outro is honoured', () => {
    expect(withoutSkipMarkers({ a: { intro: 1 }, b: { intro: 2 } }, 'a')).toEqual({ b: { intro: 2 } });
    expect(effectiveOutro({ outro: 1380 }, 1500)).toBe(1380);
    expect(effectiveOutro({ outroFromEnd: 120 }, 0)).toBe(null);
  });

  it.each([
    ['intro 90 skips inside the window', { intro: 90 }, 30, { kind: 'intro', to: 90 }],
    ['not before 0.6 s', { intro: 90 }, 0.5, null],
    ['not within 0.25 s of the intro', { intro: 90 }, 89.8, null],
    ['an intro of 2 s or less never skips', { intro: 2 }, 1, null],
    ['past the outro asks for the next episode', { outroFromEnd: 120 }, 1400, { kind: 'outro' }],
    ['before the outro nothing', { outroFromEnd: 120 }, 1300, null],
  ])('%s', (_name, entry, time, expected) => {
    const action = skipAction({
      media: { id: 'e1' },
      markerKey: 'k',
      entry,
      status: status({ time, duration: 1500 }),
      used: new Set(),
    });
    if (expected === null) expect(action).toBe(null);
    else expect(action).toMatchObject(expected);
  });

  it('a used key or a paused player does nothing', () => {
    const args = { media: { id: 'e1' }, markerKey: 'k', entry: { intro: 90 }, status: status({ time: 30, duration: 1500 }) };
    expect(skipAction({ ...args, used: new Set(['k:intro:e1']) })).toBe(null);
    expect(skipAction({ ...args, status: { ...args.status, pause: true }, used: new Set() })).toBe(null);
  });
});

describe('tracks', () => {
  it('labels mpv tracks and falls back to the media streams', () => {
    const tracks = [
      { id: 1, type: 'audio', title: 'Main', lang: 'jpn', codec: 'aac', selected: false },
      { id: 2, type: 'audio', title: '', lang: '', codec: '', selected: false },
    ];
    expect(trackEntries('audio', status({ aid: 2, tracks }), null)).toEqual([
      { id: 1, label: 'Main / 日文 / aac', active: false },
      { id: 2, label: 'Track 2', active: true },
    ]);
    const media = { subtitleStreams: [{ index: 3, language: 'chi', codec: 'srt' }, { index: 4 }] };
    expect(trackEntries('sub', status({ sid: '3' }), media)).toEqual([
      { id: 3, label: '中文 / srt', active: true },
      { id: 4, label: 'Track 4', active: false },
    ]);
  });

  it.each([
    ['zh-CN', '中文'],
    ['zh-tw', '繁体中文'],
    ['ENG', '英文'],
    ['jp', '日文'],
    ['kor', '韩文'],
    ['fre', 'fre'],
  ])('language %s is %s', (code, name) => expect(languageName(code)).toBe(name));

  it('subtitles count as off for "no" or nothing selected', () => {
    expect(subtitlesOff(status({ sid: 'no' }))).toBe(true);
    expect(subtitlesOff(status({ sid: '' }))).toBe(true);
    expect(subtitlesOff(status({ sid: '', tracks: [{ id: 1, type: 'sub', selected: true }] }))).toBe(false);
    expect(subtitlesOff(status({ sid: 1 }))).toBe(false);
  });
});
