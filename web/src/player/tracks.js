// Audio and subtitle tracks as the popover lists them, their labels, the
// remembered choices, and the audio enhancement modes.
import { pageTexts, uiTexts } from '../texts.js';

const LANGUAGES = [
  [['zh', 'zho', 'chi', 'chs', 'cmn', 'zh-cn'], uiTexts.actions.chinese],
  [['cht', 'zh-tw', 'zh-hk'], uiTexts.actions.traditionalChinese],
  [['en', 'eng'], uiTexts.actions.english],
  [['ja', 'jpn', 'jp'], uiTexts.actions.japanese],
  [['ko', 'kor'], uiTexts.actions.korean],
];

export function languageName(code) {
  if (!code) return '';
  const lower = String(code).toLowerCase();
  const found = LANGUAGES.find(([codes]) => codes.includes(lower));
  return found ? found[1] : String(code);
}

function joinedLabel(title, language, codec, fallback) {
  const parts = [title, languageName(language), codec].filter(Boolean);
  return parts.length ? parts.join(' / ') : fallback;
}

const idText = (value) => (value === null || value === undefined || value === false ? '' : String(value));

// The entries of one kind ("audio" or "sub"): mpv's tracks when it lists
// any, else the media's own streams.
export function trackEntries(kind, status, media) {
  const current = idText(kind === 'audio' ? status.aid : status.sid);
  const listed = (status.tracks || []).filter((track) => track && track.type === kind);
  if (listed.length > 0) {
    return listed.map((track) => ({
      id: track.id,
      label: joinedLabel(track.title, track.lang, track.codec, `${pageTexts.player.trackPrefix}${track.id}`),
      active: track.selected === true || idText(track.id) === current,
    }));
  }
  const streams = (media && (kind === 'audio' ? media.audioStreams : media.subtitleStreams)) || [];
  return streams.map((stream) => ({
    id: stream.index,
    label: joinedLabel(stream.title, stream.language, stream.codec, `${pageTexts.player.trackPrefix}${stream.index}`),
    active: idText(stream.index) === current,
  }));
}

export function subtitlesOff(status) {
  const sid = idText(status.sid);
  if (sid === 'no') return true;
  const anySelected = (status.tracks || []).some((track) => track && track.type === 'sub' && track.selected === true);
  return sid === '' && !anySelected;
}

const PREFIX = { audio: 'lastAudioTrack', sub: 'lastSubtitleTrack' };

// The five remembered-choice keys for a track (or for subtitles off when
// track is null and id is "no").
export function trackPatch(kind, id, track, mediaId) {
  const prefix = PREFIX[kind];
  return {
    [`${prefix}Id`]: idText(id),
    [`${prefix}MediaId`]: mediaId || '',
    [`${prefix}Title`]: (track && track.title) || '',
    [`${prefix}Lang`]: (track && track.lang) || '',
    [`${prefix}Codec`]: (track && track.codec) || '',
  };
}

// The active track of a kind as a remembered record, or null.
export function activeTrackPatch(kind, status, mediaId) {
  const current = idText(kind === 'audio' ? status.aid : status.sid);
  if (current === '' || current === 'no') return null;
  const track = (status.tracks || []).find((entry) => entry && entry.type === kind && idText(entry.id) === current);
  if (!track) return null;
  return trackPatch(kind, current, track, mediaId);
}

const VOICE_FILTER =
  'lavfi=[pan=stereo|FL=0.70*FL+0.95*FC+0.35*BL+0.35*SL+0.20*LFE|FR=0.70*FR+0.95*FC+0.35*BR+0.35*SR+0.20*LFE]';
const NIGHT_FILTER = 'lavfi=[acompressor=threshold=-18dB:ratio=3:attack=8:release=220]';

export const AUDIO_MODES = [
  { mode: 'off', label: uiTexts.actions.audioEnhancementOff, channels: 'auto-safe', downmix: 'no', filter: '' },
  { mode: 'stereo', label: uiTexts.actions.audioEnhancementStereo, channels: 'stereo', downmix: 'yes', filter: '' },
  { mode: 'voice', label: uiTexts.actions.audioEnhancementVoice, channels: 'stereo', downmix: 'yes', filter: VOICE_FILTER },
  { mode: 'night', label: uiTexts.actions.audioEnhancementNight, channels: 'stereo', downmix: 'yes', filter: NIGHT_FILTER },
];

export function audioMode(mode) {
  return AUDIO_MODES.find((entry) => entry.mode === mode) || AUDIO_MODES[0];
}
