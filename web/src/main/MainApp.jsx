import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore } from 'react';
import { createMainActions } from './loaders.js';
import {
  createMainStore,
  hasAccessToken,
  isLightTheme,
  selectActiveServer,
  selectDetailShown,
  selectHero,
  selectHomeShown,
  selectPlaylistsShown,
  selectRenderedState,
} from './mainState.js';
import { useHomeRunners } from '../hooks/useHomeRunners.js';
import { startRecovery } from './recovery.js';
import TopBar from './TopBar.jsx';
import HomeView from './pages/HomeView.jsx';
import EmptyHome from './pages/EmptyHome.jsx';
import BrowseView from './pages/BrowseView.jsx';
import SearchView from './pages/SearchView.jsx';
import GroupedView from './pages/GroupedView.jsx';
import PlaylistsView from './pages/PlaylistsView.jsx';
import DetailView from './pages/DetailView.jsx';
import ServersView from './pages/ServersView.jsx';
import SettingsView from './pages/SettingsView.jsx';

// The main window's application: owns the store, starts the loaders, and
// draws the frame around the one page of the current view. Everything that
// is not drawing lives in mainState.js and loaders.js.
export default function MainApp() {
  const [{ store, actions }] = useState(() => {
    const created = createMainStore();
    return { store: created, actions: createMainActions(created) };
  });
  const drawn = useRef(null);
  const readState = useCallback(() => {
    drawn.current = selectRenderedState(drawn.current, store.getState());
    return drawn.current;
  }, [store]);
  const state = useSyncExternalStore(store.subscribe, readState);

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

  const homeShown = useMemo(
    () => selectHomeShown(state),
    [state.homeData, state.favoriteOverrides, state.watchSet], // eslint-disable-line react-hooks/exhaustive-deps
  );
  const playlistsShown = useMemo(
    () => selectPlaylistsShown(state),
    [state.playlists, state.favoriteOverrides, state.watchSet], // eslint-disable-line react-hooks/exhaustive-deps
  );
  const detailShown = useMemo(
    () => selectDetailShown(state),
    [state.detail, state.favoriteOverrides, state.watchSet], // eslint-disable-line react-hooks/exhaustive-deps
  );
  const hero = selectHero(homeShown, state.carouselIndex);
  const { settings, view } = state;
  const activeServer = selectActiveServer(settings);

  useHomeRunners({ store, actions, view, homeShown, hero });

  const page = renderPage({ state, actions, store, homeShown, playlistsShown, detailShown, hero });
  const light = isLightTheme(settings, state.prefersLight);
  const showToast = state.toast.message && view !== 'settings';

  return (
    <div className={`app-shell${light ? ' light-mode' : ''}`}>
      <div className="drag-region" />
      <TopBar
        view={view}
        homeZone={state.homeZone}
        activeServer={activeServer}
        servers={Array.isArray(settings.servers) ? settings.servers : []}
        query={state.query}
        onQueryChange={actions.setQuery}
        onSearch={() => actions.runSearch()}
        searchHistory={Array.isArray(settings.searchHistory) ? settings.searchHistory : []}
        onPickSearchHistory={actions.pickSearchHistory}
        onDeleteSearchHistory={actions.deleteSearchHistory}
        onClearSearchHistory={actions.clearSearchHistory}
        onHomeZone={actions.openHomeZone}
        onRefresh={() => actions.refreshView()}
        onOpenSettings={actions.openSettings}
        onOpenServers={actions.openServers}
        onSwitchServer={actions.switchServer}
        onOpenPlaylists={actions.openPlaylists}
      />
      <main className={`workspace${state.leaving ? ' is-leaving' : ''}`}>{page}</main>
      {showToast ? <div className={`global-toast ${state.toast.tone}`}>{state.toast.message}</div> : null}
    </div>
  );
}

// The one page of the current view with exactly its properties.
function renderPage({ state, actions, store, homeShown, playlistsShown, detailShown, hero }) {
  const { settings, view } = state;
  const returnHere = () => [state.view, state.homeZone];
  switch (view) {
    case 'home':
      if (!hero) {
        return (
          <EmptyHome
            loading={state.homeLoading}
            onOpenSettings={() => actions.switchView('servers')}
            error={state.toast.message}
            failure={hasAccessToken(settings) ? state.homeFailure : null}
            onRetry={() => actions.loadHome()}
          />
        );
      }
      return (
        <HomeView
          data={homeShown}
          hero={hero}
          heroIndex={state.carouselIndex}
          heroProgress={store.refs.carouselProgress}
          loading={state.homeLoading}
          zone={state.homeZone}
          calendarItems={state.calendarItems}
          libraryRows={state.libraryRows}
          loadingLibraryRows={state.rowsLoading}
          onLoadMoreLibraryRows={() => actions.loadMoreLibraryRows(4, false)}
          onHeroIndex={(index) => store.setState({ carouselIndex: index })}
          onOpenCategory={actions.openCategory}
          onOpenRow={actions.openHomeRow}
          onOpenDetail={(media, seasonId, episodeId) => actions.openDetail(media, seasonId, episodeId, ...returnHere())}
          onOpenResumeDetail={(media) => actions.openResumeDetail(media)}
          onOpenCalendarItem={actions.openCalendarItem}
          onPlay={actions.playMedia}
          onFavorite={actions.toggleFavorite}
          onAddToWatchlist={actions.toggleWatchlist}
          onOpenResourcePicker={actions.openHeroResourcePicker}
          onClearResume={actions.removeResume}
          overviewCollapseEnabled={Boolean(settings.overviewCollapseEnabled)}
          onTrendAssetsLoaded={actions.replaceTrends}
        />
      );
    case 'servers':
      return (
        <ServersView
          settings={settings}
          onBack={actions.backHome}
          onSwitchServer={actions.switchServer}
          onSettingsChange={actions.applySettingsChange}
          onSettingsAdopt={actions.setSettings}
        />
      );
    case 'settings':
      return (
        <SettingsView
          initialSettings={settings}
          traktAuthNotice={state.traktNotice}
          onBack={actions.backFromSettings}
          onSettingsChange={actions.settingsSaved}
        />
      );
    case 'browse': {
      const browse = state.browseState;
      return (
        <BrowseView
          title={browse.title}
          parentId={browse.parentId}
          items={browse.items}
          total={browse.total ?? browse.items.length}
          onItemsChange={(items, total) =>
            store.setState((current) => ({ browseState: { ...current.browseState, items, total } }))
          }
          onBack={actions.backFromBrowse}
          onOpenDetail={(media) => actions.openResumeDetail(media, 'browse', state.homeZone)}
        />
      );
    }
    case 'search':
      return (
        <SearchView
          query={state.query}
          items={state.searchItems}
          groups={state.searchGroups}
          onBack={actions.backHome}
          onOpenDetail={(media) => actions.openDetail(media, '', '', 'search', state.homeZone)}
          onOpenCategoryGroup={(group) => actions.openGrouped(state.query, [group], 'search', state.homeZone)}
        />
      );
    case 'grouped': {
      const grouped = state.groupedState;
      return (
        <GroupedView
          title={grouped.title}
          groups={grouped.groups}
          kind={grouped.kind || 'media'}
          onBack={actions.backFromGrouped}
          onOpenDetail={(media) => actions.openDetail(media, '', '', 'grouped', state.homeZone)}
          onOpenResumeDetail={(media) => actions.openResumeDetail(media)}
          onPlay={actions.playMedia}
          onFavorite={actions.toggleFavorite}
          onAddToWatchlist={actions.toggleWatchlist}
          onClearResume={actions.removeResume}
        />
      );
    }
    case 'playlists':
      return (
        <PlaylistsView
          playlists={playlistsShown}
          aggregatedFavorites={state.aggregatedFavoriteGroups}
          aggregateFavoritesEnabled={Boolean(settings.aggregateFavoritesEnabled)}
          onBack={actions.backHome}
          onOpenDetail={(media) => actions.openDetail(media, '', '', 'playlists', state.homeZone)}
          onOpenGroupedFavorites={(title, groups) => actions.openGrouped(title, groups, 'playlists', state.homeZone)}
          onOpenWatchlist={() => actions.openWatchlist(state.playlists.find((group) => group.id === 'watch'))}
        />
      );
    case 'detail':
      if (!state.detailMedia) return null;
      return (
        <DetailView
          media={(detailShown && detailShown.media) || state.detailMedia}
          detail={detailShown}
          artworkBackdrop={Boolean(settings.detailArtworkBackdrop)}
          selectedSeasonId={state.selectedSeasonId}
          selectedEpisodeId={state.selectedEpisodeId}
          selectedResourceId={state.selectedResourceId}
          resourceCandidates={state.resourceCandidates}
          resourcePickerOpen={state.pickerOpen}
          resourceLookupDone={state.resourceLookupDone}
          onBack={actions.backFromDetail}
          onPlay={actions.playMedia}
          onPlayExternal={actions.playExternally}
          onOpenResourcePicker={actions.openResourcePicker}
          onCloseResourcePicker={actions.closeResourcePicker}
          onFavorite={actions.toggleFavorite}
          onAddToWatchlist={actions.toggleWatchlist}
          onOpenDetail={(media, seasonId, episodeId) => actions.openDetail(media, seasonId, episodeId, ...returnHere())}
          onSeasonChange={actions.changeSeason}
          onResourceChange={actions.selectResource}
          overviewCollapseEnabled={Boolean(settings.overviewCollapseEnabled)}
          slimProgressEnabled={settings.detailSlimProgressEnabled !== false}
          onMarkPlayed={actions.markPlayed}
          onMarkPlayedToHere={actions.markPlayedToHere}
          onMarkSeasonPlayed={actions.markSeasonPlayed}
          onClearProgress={actions.clearProgress}
          onEpisodeChange={actions.changeEpisode}
        />
      );
    default:
      return null;
  }
}
