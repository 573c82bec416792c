import { useEffect, useMemo, useState } from 'react';
import { createMainActions } from './loaders.js';
import { createMainStore, isLightTheme } from './mainState.js';
import { MainStoreProvider, useMainState } from './MainStore.jsx';
import { useHomeRunners } from '../hooks/useHomeRunners.js';
import { startRecovery } from './recovery.js';
import TopBar from './TopBar.jsx';
import HomeView from './pages/HomeView.jsx';
import { KeptHomeContext } from './pages/home/keptHome.js';
import BrowseView from './pages/BrowseView.jsx';
import SearchView from './pages/SearchView.jsx';
import GroupedView from './pages/GroupedView.jsx';
import PlaylistsView from './pages/PlaylistsView.jsx';
import DetailView from './pages/DetailView.jsx';
import ServersView from './pages/ServersView.jsx';
import SettingsView from './pages/SettingsView.jsx';

const PAGES = {
  home: HomeView,
  servers: ServersView,
  settings: SettingsView,
  browse: BrowseView,
  search: SearchView,
  grouped: GroupedView,
  playlists: PlaylistsView,
  detail: DetailView,
};

// The main window's application: owns the store, starts the actions, and
// hands both to the window's tree. Everything that is not drawing lives in
// mainState.js and the action modules.
export default function MainApp() {
  const [{ store, actions }] = useState(() => {
    const created = createMainStore();
    return { store: created, actions: createMainActions(created) };
  });

  useEffect(() => {
    const stop = actions.start();
    const stopRecovery = startRecovery(store, actions);
    return () => {
      stopRecovery();
      stop();
      actions.dispose();
    };
  }, [actions, store]);

  useEffect(() => {
    const suppress = (event) => event.preventDefault();
    document.addEventListener('contextmenu', suppress);
    return () => document.removeEventListener('contextmenu', suppress);
  }, []);

  return (
    <MainStoreProvider store={store} actions={actions}>
      <MainWindow />
    </MainStoreProvider>
  );
}

const selectLight = (state) => isLightTheme(state.settings, state.prefersLight);

// The frame around the one page of the current view; each page reads what
// it draws.
function MainWindow() {
  const view = useMainState((state) => state.view);
  const leaving = useMainState((state) => state.leaving);
  const light = useMainState(selectLight);
  const toast = useMainState((state) => state.toast);
  useHomeRunners();

  // The same elements on every draw of the frame: the bar and the page
  // draw again only for their own parts of the store.
  const bar = useMemo(() => <TopBar />, []);
  const Page = PAGES[view] || null;
  const page = useMemo(() => (Page && Page !== HomeView ? <Page /> : null), [Page]);
  const kept = useHomeKeeper(view === 'home');
  const home = useMemo(() => <HomeView />, []);
  const showToast = toast.message && view !== 'settings';

  return (
    <div className={`app-shell${light ? ' light-mode' : ''}`}>
      <div className="drag-region" />
      {bar}
      <main className={`workspace${leaving ? ' is-leaving' : ''}`}>
        {page}
        {kept.built ? (
          <div
            key="home"
            className={`home-keeper${kept.context.shown ? '' : ' is-kept'}`}
            inert={kept.context.shown ? undefined : ''}
            aria-hidden={kept.context.shown ? undefined : 'true'}
          >
            <KeptHomeContext.Provider value={kept.context}>{home}</KeptHomeContext.Provider>
          </div>
        ) : null}
      </main>
      {showToast ? <div className={`global-toast ${toast.tone}`}>{toast.message}</div> : null}
    </div>
  );
}

// The home page, once built, stays built under the other pages, hidden and
// still. WebKitGTK keeps about 2.5 KB for every element it ever gives a
// backdrop filter, even after the element is gone, and the home page's
// glass controls were given theirs anew on every return to it: browsing
// home, a title and back grew the web process by some 0.15 MB a round,
// without end. Kept, they are given theirs once.
function useHomeKeeper(shown) {
  const [kept, setKept] = useState(() => ({ built: shown, context: { shown, visit: 0 } }));
  if (kept.context.shown !== shown) {
    const visit = kept.context.visit + (shown ? 1 : 0);
    setKept({ built: kept.built || shown, context: { shown, visit } });
  }
  return kept;
}
