import { useEffect, useState } from 'react';
import { CAROUSEL_INTERVAL_MS, avatarPlaceholderUrl, uiTexts } from '../../texts.js';
import useColumnCount from '../../hooks/useColumnCount.js';
import TitleLogo from '../cards/TitleLogo.jsx';
import MetaRow from '../cards/MetaRow.jsx';
import CollapsibleOverview from '../cards/CollapsibleOverview.jsx';
import SectionTitle from '../cards/SectionTitle.jsx';
import PosterRail from '../cards/PosterRail.jsx';
import { RailArrows } from '../cards/RailArrow.jsx';
import HeroActions from './detail/HeroActions.jsx';
import EpisodeSection from './detail/EpisodeSection.jsx';
import ResourceSection from './detail/ResourceSection.jsx';
import ResourcePicker from './detail/ResourcePicker.jsx';
import { nextSort, resourceServerName } from './detail/resources.js';
import { withFloatingBack } from '../components/FloatingBack.jsx';
import { shownDetail } from '../mainState.js';
import { shallowEqual, useMainActions, useMainState } from '../MainStore.jsx';

const list = (value) => (Array.isArray(value) ? value : []);
const oneDecimal = (value) => (Number(value) ? Number(value).toFixed(1) : '--');
const railArrows = (rail) => <RailArrows target={rail} className="rail-controls" />;

// A section's title line, with the arrows of its rail when it shows one.
const railHeading = (title, rail) =>
  rail ? (
    <div className="section-line">
      <SectionTitle title={title} />
      {railArrows(rail)}
    </div>
  ) : (
    <SectionTitle title={title} />
  );

function CastCard({ member }) {
  const [failed, setFailed] = useState(false);
  return (
    <div className="cast-card">
      <img
        src={member.photo && !failed ? member.photo : avatarPlaceholderUrl}
        alt=""
        loading="lazy"
        decoding="async"
        onError={() => setFailed(true)}
      />
      <strong>{member.name}</strong>
      <span>{member.character}</span>
    </div>
  );
}

const selectDetailPage = (state) => ({
  detail: shownDetail(state),
  detailMedia: state.detailMedia,
  artworkBackdrop: Boolean(state.settings.detailArtworkBackdrop),
  selectedSeasonId: state.selectedSeasonId,
  selectedEpisodeId: state.selectedEpisodeId,
  selectedResourceId: state.selectedResourceId,
  resourceCandidates: state.resourceCandidates,
  resourcePickerOpen: state.pickerOpen,
  resourceLookupDone: state.resourceLookupDone,
  overviewCollapseEnabled: Boolean(state.settings.overviewCollapseEnabled),
  slimProgressEnabled: state.settings.detailSlimProgressEnabled !== false,
  homeZone: state.homeZone,
});

// The detail page of one title, once one is chosen. The actions load the
// detail and carry out every change; this page pages, groups and sorts
// what it is given.
export default function DetailView() {
  const page = useMainState(selectDetailPage, shallowEqual);
  if (!page.detailMedia) return null;
  return <DetailPage {...page} />;
}

function DetailPage({
  detail,
  detailMedia,
  artworkBackdrop,
  selectedSeasonId,
  selectedEpisodeId,
  selectedResourceId,
  resourceCandidates,
  resourcePickerOpen,
  resourceLookupDone,
  overviewCollapseEnabled,
  slimProgressEnabled,
  homeZone,
}) {
  const actions = useMainActions();
  const media = (detail && detail.media) || detailMedia;
  const onPlay = actions.playMedia;
  const onMarkPlayed = actions.markPlayed;
  const onClearProgress = actions.clearProgress;
  const onOpenDetail = (item, seasonId, episodeId) => actions.openDetail(item, seasonId, episodeId, 'detail', homeZone);
  const columns = useColumnCount();
  const [artIndex, setArtIndex] = useState(0);
  const [pickerSort, setPickerSort] = useState({ key: 'format', direction: 'desc' });

  const shown = (detail && detail.media) || media || {};
  const series = shown.mediaType === 'tv';
  const seasons = list(detail && detail.seasons);
  const episodes = list(detail && detail.episodes);
  const resources = list(detail && detail.resources);
  const season = seasons.find((entry) => entry.id === selectedSeasonId) || seasons[0] || null;
  const episode = episodes.find((entry) => entry.id === selectedEpisodeId) || episodes[0] || null;
  const episodeIndex = episode ? episodes.indexOf(episode) : -1;
  const target = series && episode ? episode : shown;
  const resource = resources.find((entry) => entry.resourceId === selectedResourceId) || resources[0] || null;
  const sourceId = resource ? resource.mediaSourceId || resource.resourceId : null;
  const serverLabel = resourceServerName(resource) || shown.sourceServerName || '';
  const art = artworkBackdrop ? list(detail && detail.artImages) : [];
  const backdrop = (art.length ? art[artIndex % art.length] : '') || shown.backdrop || shown.poster || '';

  useEffect(() => {
    setArtIndex(0);
  }, [shown.id, artworkBackdrop]);

  useEffect(() => {
    if (art.length < 2) return undefined;
    const timer = setInterval(() => setArtIndex((index) => (index + 1) % art.length), CAROUSEL_INTERVAL_MS);
    return () => clearInterval(timer);
  }, [art.length]);

  const cast = list(detail && detail.cast);
  const similar = list(detail && detail.similar);
  const collection = list(detail && detail.collection);
  const artImages = list(detail && detail.artImages).slice(0, 5);
  const playEpisode = (entry) => onPlay(entry, shown, sourceId);

  return withFloatingBack(
    actions.backFromDetail,
    <div className="detail-page page-surface">
      <section className="detail-hero">
        {backdrop ? (
          <img
            key={`${shown.id}|${backdrop}`}
            className="zone-backdrop"
            src={backdrop}
            alt=""
            decoding="async"
            fetchPriority="high"
          />
        ) : null}
        <div className="zone-vignette" />
        <div className="hero-copy detail-copy">
          <TitleLogo media={shown} size="large" />
          <MetaRow media={shown} />
          <CollapsibleOverview
            title={shown.seriesTitle || shown.title}
            text={shown.overview}
            collapsed={overviewCollapseEnabled}
          />
        </div>
        <HeroActions
          media={shown}
          target={target}
          series={series}
          episodes={episodes}
          sourceId={sourceId}
          slimProgressEnabled={slimProgressEnabled}
          onPlay={onPlay}
          onPlayExternal={actions.playExternally}
          onOpenResourcePicker={actions.openResourcePicker}
          onFavorite={actions.toggleFavorite}
          onAddToWatchlist={actions.toggleWatchlist}
          onMarkPlayed={onMarkPlayed}
          onMarkSeasonPlayed={actions.markSeasonPlayed}
          onClearProgress={onClearProgress}
        />
        {art.length > 1 ? (
          <div className="detail-art-dots">
            {art.map((url, index) => (
              <button
                type="button"
                key={url}
                aria-label={String(index + 1)}
                className={index === artIndex % art.length ? 'active' : ''}
                onClick={() => setArtIndex(index)}
              />
            ))}
          </div>
        ) : null}
      </section>
      <div className="detail-content">
        {series && detail ? (
          <>
            <EpisodeSection
              key={shown.id}
              media={shown}
              season={season}
              episodes={episodes}
              selectedIndex={episodeIndex}
              columns={columns}
              onEpisodeChange={actions.changeEpisode}
              onDoublePlay={playEpisode}
              onMarkPlayed={onMarkPlayed}
              onMarkPlayedToHere={actions.markPlayedToHere}
              onClearProgress={onClearProgress}
            />
            <section>
              <div className="season-heading">
                <SectionTitle title={uiTexts.detail.seasons} />
                <div className="season-stats">
                  <span>{oneDecimal(season && season.score)}</span>
                  <span>{`${episodes.length} ${uiTexts.detail.episodeCount}`}</span>
                </div>
                {railArrows('seasons')}
              </div>
              <div className="season-rail padded-rail" data-rail="seasons">
                {seasons.map((entry) => (
                  <button
                    type="button"
                    key={entry.id}
                    className={`season-card${entry.id === selectedSeasonId ? ' active' : ''}`}
                    onClick={() => actions.changeSeason(entry.id)}
                  >
                    <img src={entry.poster || shown.poster} alt="" loading="lazy" decoding="async" />
                    <span className="season-rating">{oneDecimal(entry.score)}</span>
                    {Number(entry.itemCount) ? (
                      <span className="season-count">{`${entry.itemCount}${uiTexts.detail.episodeCount}`}</span>
                    ) : null}
                    <strong>{entry.title}</strong>
                    <span>{Number(entry.year) ? entry.year : ''}</span>
                  </button>
                ))}
              </div>
            </section>
          </>
        ) : null}
        {!series && collection.length > 0 ? (
          <section>
            {railHeading(uiTexts.detail.collection, 'collection')}
            <PosterRail items={collection} onOpenDetail={onOpenDetail} rail="collection" />
          </section>
        ) : null}
        <ResourceSection
          resources={resources}
          resource={resource}
          serverLabel={serverLabel}
          loaded={Boolean(detail)}
          onResourceChange={actions.selectResource}
        />
        <section>
          {railHeading(uiTexts.detail.cast, cast.length > 0 && 'cast')}
          {cast.length > 0 ? (
            <div className="cast-rail padded-rail" data-rail="cast">
              {cast.map((member) => (
                <CastCard key={member.id} member={member} />
              ))}
            </div>
          ) : detail ? (
            <div className="quiet-empty compact-empty">{uiTexts.detail.noCast}</div>
          ) : null}
        </section>
        {artImages.length > 0 ? (
          <section>
            {railHeading(uiTexts.detail.artwork, 'art')}
            <div className="art-rail padded-rail" data-rail="art">
              {artImages.map((url) => (
                <button type="button" key={url} className="art-card">
                  <img src={url} alt="" loading="lazy" decoding="async" />
                </button>
              ))}
            </div>
          </section>
        ) : null}
        <section>
          {railHeading(uiTexts.detail.similar, similar.length > 0 && 'similar')}
          {similar.length > 0 ? (
            <PosterRail items={similar} onOpenDetail={onOpenDetail} rail="similar" />
          ) : detail ? (
            <div className="quiet-empty compact-empty">{uiTexts.detail.noSimilar}</div>
          ) : null}
        </section>
      </div>
      {resourcePickerOpen ? (
        <ResourcePicker
          media={shown}
          candidates={list(resourceCandidates)}
          lookupDone={resourceLookupDone}
          sort={pickerSort}
          onSort={(key) => setPickerSort((current) => nextSort(current, key))}
          onPlay={onPlay}
          onClose={actions.closeResourcePicker}
        />
      ) : null}
    </div>,
  );
}
