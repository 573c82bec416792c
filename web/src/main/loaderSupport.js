// Constants and small helpers shared by the main window's loaders.
export const VIEW_SWITCH_MS = 160;
export const TOAST_MS = 2200;
// A toast that names a file stays long enough to read the path.
export const NOTICE_TOAST_MS = 9000;
export const ROW_FILL_START_MS = 700;
export const ROW_FILL_AFTER_CATEGORIES_MS = 300;
export const ROW_FILL_PASS_GAP_MS = 220;
export const ROW_FILL_MAX_PASSES = 80;
export const ROWS_PER_PASS = 4;
export const TRAKT_RETURN_PREFIX = 'tavrin://oauth/trakt';

// The keys the servers page edits.
export const SERVER_PAGE_KEYS = Object.freeze([
  'servers',
  'activeServerId',
  'embyServerUrl',
  'embyUsername',
  'embyUserId',
  'embyAccessToken',
  'iconLibraries',
]);

// The settings keys the player window receives with every start.
export const PLAYER_SETTINGS_KEYS = Object.freeze([
  'playerEngine',
  'danmakuApiUrl',
  'bufferSizeMb',
  'defaultSubtitleLanguage',
  'defaultAudioLanguage',
  'lastAudioTrackId',
  'lastAudioTrackMediaId',
  'lastAudioTrackTitle',
  'lastAudioTrackLang',
  'lastAudioTrackCodec',
  'lastSubtitleTrackId',
  'lastSubtitleTrackMediaId',
  'lastSubtitleTrackTitle',
  'lastSubtitleTrackLang',
  'lastSubtitleTrackCodec',
  'showResourceTags',
  'audioEnhancementMode',
  'audioEnhancementReminder',
  'subtitleScale',
  'subtitlePos',
  'subtitleDelay',
  'disableLeftDrawerHover',
  'disableRightDrawerHover',
  'danmakuEnabled',
  'danmakuOpacity',
  'danmakuFontSize',
  'danmakuSpeed',
  'danmakuArea',
  'danmakuOffset',
  'danmakuBlockTop',
  'danmakuBlockBottom',
  'danmakuBlockScroll',
  'skipMarkers',
]);

export function playerSettingsOf(settings) {
  const source = settings || {};
  const picked = {};
  PLAYER_SETTINGS_KEYS.forEach((key) => {
    if (source[key] !== undefined) picked[key] = source[key];
  });
  picked.playerEngine = source.playerEngine || 'mpv';
  return picked;
}

// The text of a rejection: the shell rejects with the error text itself,
// thrown errors carry it as their message.
export function errorText(error) {
  if (typeof error === 'string') return error;
  if (error && typeof error.message === 'string') return error.message;
  return '';
}

export const isOk = (answer) => Boolean(answer && answer.ok);
export const okData = (answer) => (isOk(answer) && answer.data !== undefined && answer.data !== null ? answer.data : null);
export const nonEmptyList = (value) => Array.isArray(value) && value.length > 0;
export const listOf = (value) => (Array.isArray(value) ? value : []);
export const stripRowSuffix = (title) => String(title || '').replace(' >', '');
export const normalTitle = (text) =>
  String(text || '')
    .trim()
    .toLowerCase();

// The OAuth code and state of a Trakt return address, or null.
export function traktReturnOf(address) {
  if (typeof address !== 'string' || !address.startsWith(TRAKT_RETURN_PREFIX)) return null;
  let url;
  try {
    url = new URL(address);
  } catch {
    return null;
  }
  const code = url.searchParams.get('code');
  if (!code) return null;
  return { code, state: url.searchParams.get('state') || '' };
}

// A patch of the top-level keys whose values differ between two documents
// (save_settings merges one level deep, so this is all it needs).
export function changedKeys(before, after) {
  const patch = {};
  const old = before || {};
  Object.keys(after || {}).forEach((key) => {
    if (JSON.stringify(old[key]) !== JSON.stringify(after[key])) patch[key] = after[key];
  });
  return patch;
}

// The member by which get_settings names, once, the copy it kept of a
// settings file it could not use. It is no setting: the page's copy of the
// document never holds it.
export const SETTINGS_NOTICE_KEY = 'settingsFileKeptAs';

export function splitSettingsNotice(answer) {
  if (!answer || typeof answer !== 'object' || !(SETTINGS_NOTICE_KEY in answer)) return { doc: answer, keptCopy: '' };
  const { [SETTINGS_NOTICE_KEY]: kept, ...doc } = answer;
  return { doc, keptCopy: typeof kept === 'string' ? kept : '' };
}

export function nextFrame(callback) {
  if (typeof window !== 'undefined' && typeof window.requestAnimationFrame === 'function') {
    window.requestAnimationFrame(callback);
  } else {
    setTimeout(callback, 16);
  }
}

export function afterTwoFrames(callback) {
  nextFrame(() => nextFrame(callback));
}

export function elementOf(selector) {
  return typeof document === 'undefined' ? null : document.querySelector(selector);
}

export function scrollTopOf(selector) {
  const element = elementOf(selector);
  return element ? element.scrollTop : 0;
}

export function restoreScroll(selector, top) {
  const element = elementOf(selector);
  if (element) element.scrollTop = top;
}
