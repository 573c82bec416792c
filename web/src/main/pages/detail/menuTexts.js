// Words of the detail page's progress menus; no other page uses them.
export const detailMenuTexts = Object.freeze({
  markPlayed: '标记已观看',
  markPlayedToHere: '标记已观看到此处',
  clearProgress: '清除播放进度',
  markSeasonPlayed: '标记全季已观看',
});
