// Labels, detail rows and picker ordering of playable versions. Every input
// is a resource record as the native side builds it: texts such as
// "1920x1080", "12.3 Mbps", "23.98 fps" and "4.2 GB" (binary units).
import { pageTexts, uiTexts } from '../../../texts.js';

const t = uiTexts.detail;

// The first "W x H" pair of 3 to 5 digit numbers, or null.
function resolutionPair(text) {
  const match = /(?<!\d)(\d{3,5})\s*x\s*(\d{3,5})(?!\d)/i.exec(String(text || ''));
  return match ? [Number(match[1]), Number(match[2])] : null;
}

export function resolutionLabel(resolution) {
  const text = resolution == null ? '' : String(resolution);
  const pair = resolutionPair(text);
  let width = 0;
  let height = 0;
  if (pair) [width, height] = pair;
  else {
    const first = /\d+(?:\.\d+)?/.exec(text);
    height = first ? Number(first[0]) : 0;
  }
  const longest = Math.max(width, height);
  if (longest >= 3800 || height >= 2100) return '4K';
  if (longest >= 2500 || height >= 1400) return '1440p';
  if (longest >= 1800 || height >= 980) return '1080p';
  if (height >= 720) return '720p';
  return text;
}

// The number its digits and points alone form; units are not looked at.
export function numberValue(text) {
  const digits = String(text == null ? '' : text).replace(/[^\d.]/g, '');
  const value = digits ? Number(digits) : NaN;
  return Number.isFinite(value) ? value : 0;
}

const SIZE_UNITS = { B: 0, KB: 1, MB: 2, GB: 3, TB: 4 };

// Bytes of a size text made with 1024-based units ("900.0 MB"), or null
// when the text holds no size.
export function sizeBytes(text) {
  const match = /^\s*(\d+(?:\.\d+)?)\s*(B|KB|MB|GB|TB)?\s*$/i.exec(String(text == null ? '' : text));
  if (!match) return null;
  const unit = SIZE_UNITS[(match[2] || 'B').toUpperCase()];
  return Number(match[1]) * 1024 ** unit;
}

export function formatRank(dynamicRange) {
  const range = String(dynamicRange || '').toLowerCase();
  if (range.includes('dolby') || range.includes('dv')) return 3;
  if (range.includes('hdr') || range.includes('hlg')) return 2;
  if (range.includes('sdr')) return 1;
  return 0;
}

function resolutionRank(resolution) {
  const pair = resolutionPair(resolution);
  if (!pair) return numberValue(resolution);
  return Math.max(...pair) * 10000 + Math.min(...pair);
}

// The value of one sort key for a candidate; null means unknown (kept last
// in either direction).
export function candidateSortValue(candidate, key) {
  const resource = (candidate && candidate.resource) || {};
  if (key === 'resolution') return resolutionRank(resource.resolution);
  if (key === 'bitrate') return numberValue(resource.bitrate);
  if (key === 'size') return sizeBytes(resource.fileSize);
  return formatRank(resource.dynamicRange);
}

export const PICKER_SORT_KEYS = ['format', 'resolution', 'bitrate', 'size'];

// A sorted copy; ties (and unknown values among themselves) keep the
// host's order.
export function sortCandidates(candidates, key, direction) {
  const sign = direction === 'asc' ? 1 : -1;
  return (Array.isArray(candidates) ? candidates : [])
    .map((candidate, index) => ({ candidate, index, value: candidateSortValue(candidate, key) }))
    .sort((a, b) => {
      if (a.value === null || b.value === null) {
        if (a.value === b.value) return a.index - b.index;
        return a.value === null ? 1 : -1;
      }
      return sign * (a.value - b.value) || a.index - b.index;
    })
    .map((entry) => entry.candidate);
}

// Clicking the current key flips the direction; another key starts
// descending. Shared by the browse sort and the picker pills.
export function nextSort(current, key) {
  if (current.key === key) return { key, direction: current.direction === 'desc' ? 'asc' : 'desc' };
  return { key, direction: 'desc' };
}

export function streamLabel(stream) {
  if (!stream) return '';
  const title = String(stream.title || '');
  const lowered = title.toLowerCase();
  const parts = [title];
  const language = String(stream.language || '');
  const codec = String(stream.codec || '');
  if (language && !lowered.includes(language.toLowerCase())) parts.push(language);
  if (codec && !lowered.includes(codec.toLowerCase())) parts.push(codec);
  if (stream.isDefault) parts.push(pageTexts.detail.defaultStream);
  return parts.filter(Boolean).join(' - ');
}

export function resourceServerName(resource) {
  return (resource && (resource.sourceServerName || resource.serverName)) || '';
}

const joinValues = (values) => values.filter(Boolean).join('  ');

// The three lines of a resource card.
export function resourceCardLines(resource) {
  const r = resource || {};
  return [
    joinValues([resolutionLabel(r.resolution), r.dynamicRange, r.bitrate]),
    joinValues([r.frameRate, r.fileSize]),
    [resourceServerName(r), joinValues([r.videoCodec, r.audioCodec])].filter(Boolean).join(' - '),
  ];
}

const countText = (count) => (Number(count) ? String(count) : '');

export function resourceDetailGroups(resource, audioIndex = 0) {
  const r = resource || {};
  const audioStreams = Array.isArray(r.audioStreams) ? r.audioStreams : [];
  const subtitleStreams = Array.isArray(r.subtitleStreams) ? r.subtitleStreams : [];
  const stream = audioStreams[audioIndex];
  const subtitleLabels = subtitleStreams.map(streamLabel).filter(Boolean);
  const subtitleList =
    subtitleStreams.length > 0
      ? subtitleLabels.join('\n')
      : String(r.subtitleSummary || '')
          .split(' / ')
          .join('\n');
  const video = [
    [t.resourceResolution, r.resolution],
    [t.resourceRange, r.dynamicRange || r.videoRangeType],
    [t.resourceVideo, r.videoStreamTitle || r.videoCodec],
    [t.resourceProfile, r.videoProfile],
    [t.resourceBitDepth, r.videoBitDepth],
    [t.resourceFps, r.frameRate],
    [t.resourceColorSpace, r.videoColorSpace],
    [t.resourceColorPrimaries, r.videoColorPrimaries],
    [t.resourceColorTransfer, r.videoColorTransfer],
    [t.resourceAspectRatio, r.videoAspectRatio],
  ].filter(([, value]) => value);
  return [
    {
      title: t.resourceGeneralGroup,
      items: [
        [t.resourceSource, resourceServerName(r)],
        [t.resourceContainer, r.container],
        [t.resourceProtocol, r.mediaProtocol],
        [t.resourceSize, r.fileSize],
        [t.resourcePath, r.path, 'wide'],
      ],
    },
    { title: t.resourceVideoGroup, items: video },
    {
      title: t.resourceAudioGroup,
      kind: 'audio',
      items: [
        [t.resourceAudio, streamLabel(stream) || r.audioStreamTitle || r.audioCodec],
        [t.resourceProfile, r.audioProfile],
        [t.resourceChannels, r.audioChannels || r.audioLayout],
        [t.resourceSampleRate, r.audioSampleRate],
        [t.resourceBitrate, r.audioBitrate || r.bitrate],
        [t.resourceBitDepth, r.audioBitDepth],
        [t.resourceLanguage, (stream && stream.language) || r.audioLanguage],
        [t.resourceStreams, countText(r.audioStreamCount)],
      ],
    },
    {
      title: t.resourceSubtitleGroup,
      items: [
        [t.resourceStreams, countText(r.subtitleStreamCount)],
        [t.resourceSubtitleList, subtitleList, 'wide'],
      ],
    },
  ];
}

export function formatDuration(ticks) {
  const seconds = Math.max(0, Math.floor((Number(ticks) || 0) / 10000000));
  const hours = Math.floor(seconds / 3600);
  const minutes = Math.floor((seconds % 3600) / 60);
  return hours > 0 ? `${hours}h ${minutes}m` : `${minutes}m`;
}
