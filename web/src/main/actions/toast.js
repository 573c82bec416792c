// The window's toast.
import { uiTexts } from '../../texts.js';
import { idleToast } from '../mainState.js';
import { NOTICE_TOAST_MS, TOAST_MS } from '../loaderSupport.js';

// A notice is told once: a load that merely clears the toast (an empty
// message) does not take it away before its time; another message does.
export function showToast(s, tone, message, ms = TOAST_MS) {
  const { toast } = s;
  if (!message && toast.noticeShown) return;
  toast.noticeShown = false;
  if (toast.timer !== null) {
    s.cancel(toast.timer);
    toast.timer = null;
  }
  s.set({ toast: { tone, message: message || '' } });
  if (message) {
    toast.timer = s.later(ms, () => {
      toast.timer = null;
      toast.noticeShown = false;
      s.set({ toast: idleToast });
    });
  }
}

export const errorToast = (s, message) => showToast(s, 'error', message);

// The settings file could not be used and the native side kept it under
// this path: the servers the user misses are there.
export function tellKeptSettingsCopy(s, path) {
  showToast(s, 'error', uiTexts.actions.settingsFileKept.split('{path}').join(path), NOTICE_TOAST_MS);
  s.toast.noticeShown = true;
}
