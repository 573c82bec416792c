// Texts only the player page uses (the shared ones are in uiTexts).
export const playerTexts = Object.freeze({
  intro: '片头',
  outro: '片尾',
  markers: '片头片尾',
  markIntro: '标记片头',
  markOutro: '标记片尾',
  markCurrent: '标记当前位置',
  clear: '清除',
  clearAll: '全部清除',
  saved: '已保存 ',
  remaining: ' 余',
  timePlaceholder: '0:00',
  holdRate: '2.0x',
  minimize: 'Minimize',
  maximize: 'Maximize',
  close: 'Close',
  pin: 'Pin',
});
