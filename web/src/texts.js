// Words and fixed values shared by the page. The settings defaults mirror
// the native defaults key by key (without searchHistory: a page without a
// stored document simply has no history).

export const DEFAULT_ICON_LIBRARY =
  'https://raw.githubusercontent.com/tavrin-app/icons/main/tavrin-icons.json';

export const defaultUiSettings = Object.freeze({
  embyServerUrl: '',
  embyUsername: '',
  embyUserId: '',
  embyAccessToken: '',
  playerEngine: 'mpv',
  mpvPath: '',
  tmdbEnabled: false,
  tmdbApiKey: '',
  themeMode: 'dark',
  overviewCollapseEnabled: false,
  lastLoginAt: '',
  watchlistIds: [],
  activeServerId: '',
  servers: [],
  iconLibraries: [DEFAULT_ICON_LIBRARY],
  traktEnabled: false,
  traktClientId: '',
  traktClientSecret: '',
  traktAccessToken: '',
  traktRefreshToken: '',
  traktTokenCreatedAt: 0,
  traktExpiresIn: 0,
  traktUsername: '',
  danmakuApiUrl: '',
  bufferSizeMb: 384,
  defaultSubtitleLanguage: 'zh',
  defaultAudioLanguage: 'default',
  lastPlayerVolume: 80,
  detailArtworkBackdrop: false,
  carouselTmdbBackdrop: false,
  logExportDir: '',
  showResourceTags: true,
  audioEnhancementMode: 'off',
  audioEnhancementReminder: true,
  subtitleScale: 1,
  subtitlePos: 100,
  subtitleDelay: 0,
  lastAudioTrackId: '',
  lastAudioTrackMediaId: '',
  lastAudioTrackTitle: '',
  lastAudioTrackLang: '',
  lastAudioTrackCodec: '',
  lastSubtitleTrackId: '',
  lastSubtitleTrackMediaId: '',
  lastSubtitleTrackTitle: '',
  lastSubtitleTrackLang: '',
  lastSubtitleTrackCodec: '',
  danmakuEnabled: false,
  danmakuOpacity: 0.85,
  danmakuFontSize: 26,
  danmakuSpeed: 1,
  danmakuArea: 0.5,
  danmakuOffset: 0,
  danmakuBlockTop: false,
  danmakuBlockBottom: false,
  danmakuBlockScroll: false,
  disableLeftDrawerHover: false,
  disableRightDrawerHover: false,
  aggregateSearchEnabled: false,
  aggregateContinueWatchingEnabled: false,
  aggregateFavoritesEnabled: false,
  detailSlimProgressEnabled: true,
  skipMarkers: {},
});

export const emptyHomeData = Object.freeze({
  categories: [],
  continueWatching: [],
  latest: [],
  rows: [],
  carousel: [],
  trends: [],
  hero: null,
});

export const CAROUSEL_INTERVAL_MS = 3600;
export const ZONE_WHEEL_THRESHOLD = 180;
export const ZONE_SWITCH_COOLDOWN_MS = 620;
export const SEARCH_HISTORY_LIMIT = 5;
export const EPISODE_GROUP_SIZE = 24;
