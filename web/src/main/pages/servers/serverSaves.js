// What the servers page's parts share: the idle check, trimming, and a
// save of the server list whose failure the caller reads as an answer.
import { withServerList } from './serverRules.js';

export const IDLE = Object.freeze({ status: 'idle', message: '', key: '' });
export const trim = (value) => String(value ?? '').trim();
const failed = (error) => ({ ok: false, message: typeof error === 'string' ? error : (error && error.message) || '' });
export const settle = (promise) => Promise.resolve(promise).catch(failed);
export const isCurrent = (check, key) => check.status === 'ok' && check.key === key;

// The servers page hands whole documents; the actions save only the keys
// of its own that changed.
export const saveServerList = (actions, settings, list, activeId) =>
  settle(actions.applySettingsChange(withServerList(settings, list, activeId)));
