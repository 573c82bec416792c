// The main window's actions: plain functions over the store of
// mainState.js, one module per page's behaviour in actions/ (each imports
// the others it calls). This binds them to one session over the store;
// the pages reach them through useMainActions(), tests drive them directly
// against the fake page bridge.
//
// Answers arrive in any order. The home loader drops answers of an older
// load or of another server (generation counter and active-server
// reference); the detail, category and grouped loaders keep request
// counters so only the newest answer replaces what the user sees.
import { createSession } from './actions/session.js';
import * as browse from './actions/browse.js';
import * as detail from './actions/detail.js';
import * as grouped from './actions/grouped.js';
import * as home from './actions/home.js';
import * as lists from './actions/lists.js';
import * as played from './actions/played.js';
import * as refresh from './actions/refresh.js';
import * as resourcePicker from './actions/resourcePicker.js';
import * as search from './actions/search.js';
import * as servers from './actions/servers.js';
import * as settingsDoc from './actions/settingsDoc.js';
import * as settingsPage from './actions/settingsPage.js';
import * as startup from './actions/startup.js';
import * as titles from './actions/titles.js';
import * as toast from './actions/toast.js';
import * as views from './actions/views.js';

export {
  PLAYER_SETTINGS_KEYS,
  SERVER_PAGE_KEYS,
  VIEW_SWITCH_MS,
  TOAST_MS,
  changedKeys,
  errorText,
  playerSettingsOf,
  traktReturnOf,
} from './loaderSupport.js';

const MODULES = [
  toast,
  settingsDoc,
  views,
  search,
  servers,
  settingsPage,
  startup,
  home,
  lists,
  browse,
  grouped,
  detail,
  played,
  resourcePicker,
  titles,
  refresh,
];

export function createMainActions(store) {
  const session = createSession(store);
  const actions = { dispose: session.dispose };
  MODULES.forEach((module) => {
    Object.entries(module).forEach(([name, action]) => {
      if (typeof action === 'function') actions[name] = (...args) => action(session, ...args);
    });
  });
  return actions;
}
