import { describe, expect, it } from 'vitest';
import {
  formatDuration,
  nextSort,
  numberValue,
  resolutionLabel,
  resourceCardLines,
  resourceDetailGroups,
  sizeBytes,
  sortCandidates,
  streamLabel,
} from './resources.js';

describe('resolution labels', () => {
  it.each([
    ['3840x2160', '4K'],
    ['1920 x 800', '1080p'],
    ['1280x720', '720p'],
    ['2560x1440', '1440p'],
    ['720x480', '720x480'],
    ['1080', '1080p'],
    ['4096X1716', '4K'],
    ['1440x1080', '1080p'],
    ['960x720', '720p'],
    ['', ''],
    ['SD', 'SD'],
  ])('%s gives %s', (text, label) => {
    expect(resolutionLabel(text)).toBe(label);
  });
});

describe('number values and sizes', () => {
  it.each([
    ['12.3 Mbps', 12.3],
    ['23.98 fps', 23.98],
    ['', 0],
    ['1.2.3', 0],
    [undefined, 0],
  ])('numberValue(%s) = %s', (text, value) => {
    expect(numberValue(text)).toBe(value);
  });

  it.each([
    ['900.0 MB', 900 * 1024 ** 2],
    ['20.0 GB', 20 * 1024 ** 3],
    ['1.5 TB', 1.5 * 1024 ** 4],
    ['512.0 B', 512],
    ['3.0 kb', 3 * 1024],
    ['', null],
    ['unknown', null],
  ])('sizeBytes(%s) = %s', (text, bytes) => {
    expect(sizeBytes(text)).toBe(bytes);
  });
});

const candidate = (id, resource) => ({ id, serverName: id, media: { id: 'm' }, resource });

describe('picker order', () => {
  const byRange = [
    candidate('sdr', { dynamicRange: 'SDR' }),
    candidate('none', { dynamicRange: '' }),
    candidate('dv', { dynamicRange: 'Dolby Vision' }),
    candidate('hdr', { dynamicRange: 'HDR10' }),
    candidate('hlg', { dynamicRange: 'HLG' }),
  ];
  const ids = (list) => list.map((entry) => entry.id);

  it('orders formats Dolby Vision, HDR, SDR, none; ties keep the host order both ways', () => {
    expect(ids(sortCandidates(byRange, 'format', 'desc'))).toEqual(['dv', 'hdr', 'hlg', 'sdr', 'none']);
    expect(ids(sortCandidates(byRange, 'format', 'asc'))).toEqual(['none', 'sdr', 'hdr', 'hlg', 'dv']);
    expect(ids(byRange)).toEqual(['sdr', 'none', 'dv', 'hdr', 'hlg']);
  });

  it('ranks resolutions by the longer side first, then by numbers without a pair', () => {
    const list = [
      candidate('wide', { resolution: '1920x800' }),
      candidate('uhd', { resolution: '3840x2160' }),
      candidate('full', { resolution: '1920x1080' }),
      candidate('bare', { resolution: '720' }),
    ];
    expect(ids(sortCandidates(list, 'resolution', 'desc'))).toEqual(['uhd', 'full', 'wide', 'bare']);
  });

  it('sorts bitrates by their number', () => {
    const list = [
      candidate('a', { bitrate: '8.0 Mbps' }),
      candidate('b', { bitrate: '80.5 Mbps' }),
      candidate('c', { bitrate: '' }),
    ];
    expect(ids(sortCandidates(list, 'bitrate', 'desc'))).toEqual(['b', 'a', 'c']);
  });

  it('sorts sizes by bytes across units, unknown sizes last in either direction', () => {
    const list = [
      candidate('mb', { fileSize: '900.0 MB' }),
      candidate('unknown', { fileSize: '' }),
      candidate('gb', { fileSize: '20.0 GB' }),
      candidate('tb', { fileSize: '1.1 TB' }),
      candidate('gb-small', { fileSize: '1.0 GB' }),
    ];
    expect(ids(sortCandidates(list, 'size', 'desc'))).toEqual(['tb', 'gb', 'gb-small', 'mb', 'unknown']);
    expect(ids(sortCandidates(list, 'size', 'asc'))).toEqual(['mb', 'gb-small', 'gb', 'tb', 'unknown']);
  });

  it('flips the direction of the current key and starts another descending', () => {
    expect(nextSort({ key: 'format', direction: 'desc' }, 'format')).toEqual({ key: 'format', direction: 'asc' });
    expect(nextSort({ key: 'format', direction: 'asc' }, 'format')).toEqual({ key: 'format', direction: 'desc' });
    expect(nextSort({ key: 'format', direction: 'asc' }, 'size')).toEqual({ key: 'size', direction: 'desc' });
  });
});

describe('stream labels and resource rows', () => {
  it.each([
    [null, ''],
    [{ title: 'English AC3 5.1', language: 'eng', codec: 'ac3', isDefault: true }, 'English AC3 5.1 - Default'],
    [{ title: 'Mandarin', language: 'chi', codec: 'aac' }, 'Mandarin - chi - aac'],
    [{ title: '', language: 'jpn', codec: 'dts' }, 'jpn - dts'],
    [{ title: 'JPN DTS', language: 'jpn', codec: 'dts' }, 'JPN DTS'],
  ])('streamLabel(%j) = %s', (stream, label) => {
    expect(streamLabel(stream)).toBe(label);
  });

  const resource = {
    resourceId: 'r1',
    resolution: '3840x2160',
    dynamicRange: 'HDR10',
    bitrate: '60.0 Mbps',
    frameRate: '23.98 fps',
    fileSize: '40.0 GB',
    sourceServerName: 'Home',
    serverName: 'File',
    videoCodec: 'hevc',
    audioCodec: 'truehd',
    container: 'mkv',
    mediaProtocol: 'File',
    path: '/media/film.mkv',
    videoProfile: 'Main 10',
    audioProfile: 'Atmos',
    audioChannels: '7.1',
    audioBitrate: '',
    audioLanguage: 'eng',
    audioStreamCount: 3,
    subtitleStreamCount: 0,
    subtitleSummary: 'Chinese / English',
    audioStreams: [
      { title: 'TrueHD', language: 'eng', codec: 'truehd', isDefault: true },
      { title: 'AC3', language: 'chi', codec: 'ac3' },
      { title: '', language: '', codec: 'aac' },
    ],
    subtitleStreams: [],
  };

  it('writes the card lines with two blanks inside a line and " - " before the codecs', () => {
    expect(resourceCardLines(resource)).toEqual(['4K  HDR10  60.0 Mbps', '23.98 fps  40.0 GB', 'Home - hevc  truehd']);
    expect(resourceCardLines({ serverName: 'Emby' })).toEqual(['', '', 'Emby']);
  });

  it('groups the detail rows; only the audio and language rows follow the paged stream', () => {
    const groups = resourceDetailGroups(resource, 1);
    expect(groups.map((group) => group.title)).toEqual(['通用', '视频', '音频', '字幕']);
    expect(groups[0].items).toEqual([
      ['来源', 'Home'],
      ['封装', 'mkv'],
      ['协议', 'File'],
      ['大小', '40.0 GB'],
      ['路径', '/media/film.mkv', 'wide'],
    ]);
    // Only video rows with a value.
    expect(groups[1].items.map(([label]) => label)).toEqual(['分辨率', '动态范围', '视频', '规格', '帧率']);
    const audio = Object.fromEntries(groups[2].items);
    expect(groups[2].kind).toBe('audio');
    expect(audio).toMatchObject({ 音频: 'AC3 - chi', 语言: 'chi', 规格: 'Atmos', 码率: '60.0 Mbps', 流数: '3' });
    expect(Object.fromEntries(resourceDetailGroups(resource, 2)[2].items)).toMatchObject({ 音频: 'aac', 语言: 'eng' });
    expect(groups[3].items).toEqual([
      ['流数', ''],
      ['字幕列表', 'Chinese\nEnglish', 'wide'],
    ]);
  });

  it('lists subtitle stream labels when the resource has streams', () => {
    const groups = resourceDetailGroups(
      {
        subtitleStreamCount: 2,
        subtitleSummary: 'ignored',
        subtitleStreams: [{ title: '简体', language: 'chi' }, { title: '' }],
      },
      0,
    );
    expect(groups[3].items).toEqual([
      ['流数', '2'],
      ['字幕列表', '简体 - chi', 'wide'],
    ]);
  });
});

describe('formatDuration', () => {
  it.each([
    [(2 * 3600 + 5 * 60) * 1e7, '2h 5m'],
    [45 * 1e7, '0m'],
    [59 * 60 * 1e7 + 9999999, '59m'],
    [3600 * 1e7, '1h 0m'],
    [-5, '0m'],
  ])('%s ticks gives %s', (ticks, text) => {
    expect(formatDuration(ticks)).toBe(text);
  });
});
