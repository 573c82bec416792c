// The six tabs of the settings page and their controls, as data: a tab is
// either two columns or one group of controls ("external" draws its own
// cards). Kinds: choice (ChoiceList), toggle, text, slider, and the page's
// special rows logDir, mpvPath, buffer and hover.
import { pageTexts, uiTexts } from '../../../texts.js';

const a = uiTexts.actions;
const s = pageTexts.settings;

const languages = [
  ['zh', a.chinese],
  ['en', a.english],
  ['ja', a.japanese],
  ['ko', a.korean],
];

export const TABS = [
  ['general', a.general],
  ['player', a.playerSettings],
  ['media', a.mediaSettings],
  ['danmaku', a.danmakuApi],
  ['aggregate', a.aggregateSettings],
  ['external', a.externalConnections],
];

const toggle = (key, label) => ({ kind: 'toggle', key, label });
const slider = (key, label, min, max, step) => ({ kind: 'slider', key, label, min, max, step });

export const TAB_LAYOUT = {
  general: {
    columns: [
      [
        {
          kind: 'choice',
          key: 'themeMode',
          label: a.lightMode,
          tall: true,
          options: [
            ['light', s.themeLight],
            ['dark', s.themeDark],
            ['system', s.themeSystem],
          ],
        },
        toggle('overviewCollapseEnabled', a.overviewCollapse),
        toggle('detailSlimProgressEnabled', s.detailSlimProgress),
      ],
      [
        toggle('detailArtworkBackdrop', a.artworkBackdrop),
        toggle('carouselTmdbBackdrop', a.carouselTmdbBackdrop),
        { kind: 'logDir', key: 'logExportDir', label: a.logExportDir },
      ],
    ],
  },
  player: {
    columns: [
      [
        { kind: 'choice', key: 'playerEngine', label: s.playerEngine, options: [['mpv', 'mpv']] },
        { kind: 'mpvPath', key: 'mpvPath', label: a.mpvPath },
        { kind: 'buffer', key: 'bufferSizeMb', label: a.playbackBuffer },
      ],
      [
        toggle('showResourceTags', a.showResourceTags),
        {
          kind: 'choice',
          key: 'audioEnhancementMode',
          label: a.audioEnhancementMode,
          tall: true,
          options: [
            ['off', a.audioEnhancementOff],
            ['stereo', a.audioEnhancementStereo],
            ['voice', a.audioEnhancementVoice],
            ['night', a.audioEnhancementNight],
          ],
        },
        toggle('audioEnhancementReminder', a.audioEnhancementReminder),
        { kind: 'hover', label: a.disableDrawerHover },
      ],
    ],
  },
  media: {
    group: [
      {
        kind: 'choice',
        key: 'defaultSubtitleLanguage',
        label: a.defaultSubtitle,
        options: [['zh', a.chinese], ['off', a.off], ...languages.slice(1)],
      },
      {
        kind: 'choice',
        key: 'defaultAudioLanguage',
        label: a.defaultAudio,
        options: [['default', a.default], ...languages],
      },
    ],
  },
  danmaku: {
    className: 'danmaku-settings-group',
    group: [
      toggle('danmakuEnabled', a.enableDanmaku),
      { kind: 'text', key: 'danmakuApiUrl', label: a.danmakuApiUrl, placeholder: s.danmakuApiPlaceholder },
      slider('danmakuOpacity', a.danmakuOpacity, 0.1, 1, 0.05),
      slider('danmakuFontSize', a.danmakuFontSize, 16, 48, 1),
      slider('danmakuSpeed', a.danmakuSpeed, 0.5, 2, 0.1),
      slider('danmakuArea', a.danmakuArea, 0.125, 1, 0.125),
      slider('danmakuOffset', a.danmakuOffset, -10, 10, 0.5),
      toggle('danmakuBlockTop', a.blockTopDanmaku),
      toggle('danmakuBlockBottom', a.blockBottomDanmaku),
      toggle('danmakuBlockScroll', a.blockScrollDanmaku),
    ],
  },
  aggregate: {
    group: [
      toggle('aggregateSearchEnabled', a.aggregateSearch),
      toggle('aggregateContinueWatchingEnabled', a.aggregateContinueWatching),
      toggle('aggregateFavoritesEnabled', a.aggregateFavorites),
    ],
  },
};
