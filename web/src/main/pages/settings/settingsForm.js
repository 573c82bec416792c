// The settings page's form: filled once from the settings copy, and turned
// back into the patch that the save button writes. Only the form's own keys
// (and tmdbEnabled) are sent: the player window and native commands write
// other keys meanwhile, and the page's copy of them may be older.
import { pageTexts } from '../../../texts.js';

// Texts and choices: the stored value, else the fallback when empty.
const TEXT_FIELDS = {
  playerEngine: 'mpv',
  mpvPath: '',
  tmdbApiKey: '',
  themeMode: 'dark',
  danmakuApiUrl: '',
  defaultSubtitleLanguage: 'zh',
  defaultAudioLanguage: 'default',
  logExportDir: '',
  audioEnhancementMode: 'off',
};
// Switches that are off unless set.
const OFF_SWITCHES = [
  'overviewCollapseEnabled',
  'detailArtworkBackdrop',
  'carouselTmdbBackdrop',
  'disableLeftDrawerHover',
  'disableRightDrawerHover',
  'danmakuEnabled',
  'danmakuBlockTop',
  'danmakuBlockBottom',
  'danmakuBlockScroll',
  'aggregateSearchEnabled',
  'aggregateContinueWatchingEnabled',
  'aggregateFavoritesEnabled',
];
// Switches that are on unless stored as exactly false.
const ON_SWITCHES = ['showResourceTags', 'audioEnhancementReminder', 'detailSlimProgressEnabled'];
export const DANMAKU_NUMBERS = {
  danmakuOpacity: 0.85,
  danmakuFontSize: 26,
  danmakuSpeed: 1,
  danmakuArea: 0.5,
  danmakuOffset: 0,
};
export const BUFFER = { min: 128, max: 10240, fallback: 384 };

export const FORM_KEYS = Object.freeze([
  ...Object.keys(TEXT_FIELDS),
  ...OFF_SWITCHES,
  ...ON_SWITCHES,
  ...Object.keys(DANMAKU_NUMBERS),
  'bufferSizeMb',
]);

export function formFromSettings(settings) {
  const s = settings || {};
  const form = {};
  Object.entries(TEXT_FIELDS).forEach(([key, fallback]) => {
    form[key] = s[key] === undefined || s[key] === null || s[key] === '' ? fallback : s[key];
  });
  OFF_SWITCHES.forEach((key) => {
    form[key] = Boolean(s[key]);
  });
  ON_SWITCHES.forEach((key) => {
    form[key] = s[key] !== false;
  });
  Object.entries(DANMAKU_NUMBERS).forEach(([key, fallback]) => {
    form[key] = s[key] ?? fallback;
  });
  form.bufferSizeMb = s.bufferSizeMb || BUFFER.fallback;
  return form;
}

// Whole megabytes: the player's cache option takes an integer, so a typed
// fraction is rounded before the range applies.
export function clampBuffer(value) {
  const number = Number(value);
  const size = !number || Number.isNaN(number) ? BUFFER.fallback : Math.round(number);
  return Math.min(BUFFER.max, Math.max(BUFFER.min, size));
}

export function settingsPatch(form) {
  const patch = {};
  FORM_KEYS.forEach((key) => {
    patch[key] = form[key];
  });
  patch.tmdbEnabled = true;
  patch.bufferSizeMb = clampBuffer(form.bufferSizeMb);
  patch.defaultSubtitleLanguage = form.defaultSubtitleLanguage || 'zh';
  patch.defaultAudioLanguage = form.defaultAudioLanguage || 'default';
  Object.keys(DANMAKU_NUMBERS).forEach((key) => {
    patch[key] = Number(form[key]);
  });
  return patch;
}

// Unlinking forgets the tokens and the account; the client id stays.
export const TRAKT_UNLINK = Object.freeze({
  traktEnabled: false,
  traktAccessToken: '',
  traktRefreshToken: '',
  traktTokenCreatedAt: 0,
  traktExpiresIn: 0,
  traktUsername: '',
});

const joinFilled = (parts, glue) => parts.filter((part) => part !== '' && part != null).join(glue);

export function tmdbStatusOf(answer) {
  const data = answer && answer.data;
  const { tmdbMovies, tmdbSeries } = pageTexts.settings;
  const counts = data ? [`${tmdbMovies}${data.movieCount ?? ''}`, `${tmdbSeries}${data.tvCount ?? ''}`] : [];
  const details = data ? joinFilled([...counts, data.movieSample, data.tvSample], ' | ') : '';
  return joinFilled([answer && answer.message, details], ' / ');
}
