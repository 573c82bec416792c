import { useEffect, useMemo, useState } from 'react';
import { createMainActions } from './loaders.js';
import { createMainStore, isLightTheme } from './mainState.js';
import { MainStoreProvider, useMainState } from './MainStore.jsx';
import { useHomeRunners } from '../hooks/useHomeRunners.js';
import { startRecovery } from './recovery.js';
import TopBar from './TopBar.jsx';
import HomeView from './pages/HomeView.jsx';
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
  const page = useMemo(() => (Page ? <Page /> : null), [Page]);
  const showToast = toast.message && view !== 'settings';

  return (
    <div className={`app-shell${light ? ' light-mode' : ''}`}>
      <div className="drag-region" />
      {bar}
      <main className={`workspace${leaving ? ' is-leaving' : ''}`}>{page}</main>
      {showToast ? <div className={`global-toast ${toast.tone}`}>{toast.message}</div> : null}
    </div>
  );
}
