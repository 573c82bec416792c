import ChevronRight from 'lucide-react/dist/esm/icons/chevron-right.js';
import Heart from 'lucide-react/dist/esm/icons/heart.js';
import Info from 'lucide-react/dist/esm/icons/info.js';
import Play from 'lucide-react/dist/esm/icons/play.js';
import Plus from 'lucide-react/dist/esm/icons/plus.js';
import Server from 'lucide-react/dist/esm/icons/server.js';
import { useSyncExternalStore } from 'react';
import { shallowEqual, useMainActions, useMainRefs, useMainState } from '../../MainStore.jsx';
import { useKeptHome } from './keptHome.js';
import { uiTexts } from '../../../texts.js';
import { cx } from '../../cards/cardUtils.js';
import CollapsibleOverview from '../../cards/CollapsibleOverview.jsx';
import ContinueCard from '../../cards/ContinueCard.jsx';
import MetaRow from '../../cards/MetaRow.jsx';
import SectionTitle from '../../cards/SectionTitle.jsx';
import SkeletonCards from '../../cards/SkeletonCards.jsx';
import TitleLogo from '../../cards/TitleLogo.jsx';

export const CONTINUE_ROW_ID = 'continue-watching';

const noSource = { get: () => 0, subscribe: () => () => {} };
const sourceOf = (progress) =>
  progress && typeof progress.subscribe === 'function' && typeof progress.get === 'function' ? progress : null;

// The bar of one dot, scaled by its progress: a number, or a source
// ({get, subscribe}) followed here alone, so that its ticks redraw this
// bar and nothing around it.
function DotBar({ progress }) {
  const source = sourceOf(progress) || noSource;
  const followed = useSyncExternalStore(source.subscribe, source.get);
  const value = source === noSource ? Number(progress) || 0 : followed;
  return <i style={{ transform: `scaleX(${value})` }} />;
}

const selectHeroZone = (state) => ({
  loading: state.homeLoading,
  overviewCollapseEnabled: Boolean(state.settings.overviewCollapseEnabled),
});

// Zone 0: the hero with its actions and dots, the continue rail over its
// lower edge. The dots' progress is the store's carousel progress source.
export default function HeroZone({ data, hero, heroIndex, onOpenDetail }) {
  const { loading, overviewCollapseEnabled } = useMainState(selectHeroZone, shallowEqual);
  const actions = useMainActions();
  const { shown, visit } = useKeptHome();
  // Out of view the bar stands still instead of following every tick.
  const carouselProgress = useMainRefs().carouselProgress;
  const heroProgress = shown ? carouselProgress : 0;
  const onOpenResumeDetail = (media) => actions.openResumeDetail(media);
  const image = hero.backdrop || hero.poster;
  const carousel = data.carousel || [];
  const continueItems = data.continueWatching || [];
  const call = (handler) => () => handler && handler(hero);
  return (
    <section className="home-zone zone-hero">
      {/* A new element per hero, and per return of the page into view,
          replays the entry animation and lets the browser fetch the new
          image first. */}
      {image ? (
        <img
          key={`${hero.id}:${visit}`}
          className="zone-backdrop"
          src={image}
          alt=""
          decoding="async"
          fetchPriority="high"
        />
      ) : null}
      <div className="zone-vignette" />
      <div className="hero-copy">
        <TitleLogo media={hero} size="large" />
        <MetaRow media={hero} />
        <CollapsibleOverview
          title={hero.seriesTitle || hero.title}
          text={hero.overview}
          collapsed={overviewCollapseEnabled}
        />
      </div>
      <div className="hero-actions">
        <button type="button" className="play-button" onClick={call(actions.playMedia)}>
          <Play size={30} fill="currentColor" />
        </button>
        <button type="button" className="pill-button" onClick={call(onOpenDetail)}>
          <Info size={18} />
          {uiTexts.common.detail}
        </button>
        <button
          type="button"
          className="icon-button"
          title={uiTexts.common.switchSource}
          onClick={call(actions.openHeroResourcePicker)}
        >
          <Server size={18} />
        </button>
        <button
          type="button"
          className={cx('icon-button state-button favorite', hero.isFavorite && 'active')}
          title={uiTexts.common.favorite}
          onClick={call(actions.toggleFavorite)}
        >
          <Heart size={18} fill={hero.isFavorite ? 'currentColor' : 'none'} />
        </button>
        <button
          type="button"
          className={cx('icon-button state-button watchlist', hero.inWatchlist && 'active')}
          title={uiTexts.common.addWatch}
          onClick={call(actions.toggleWatchlist)}
        >
          <Plus size={18} />
        </button>
        <div className="hero-dots">
          {carousel.map((item, index) => (
            <button
              type="button"
              key={item.id}
              className={index === heroIndex ? 'active' : ''}
              onClick={() => actions.setCarouselIndex(index)}
            >
              <DotBar progress={index === heroIndex ? heroProgress : 0} />
            </button>
          ))}
        </div>
      </div>
      <div className="continue-layer">
        <button
          type="button"
          className="continue-title-button"
          onClick={() =>
            actions.openHomeRow({ id: CONTINUE_ROW_ID, title: uiTexts.home.continueWatching, items: continueItems })
          }
        >
          <SectionTitle title={uiTexts.home.continueWatching} />
          <ChevronRight size={20} />
        </button>
        <div
          className="continue-rail"
          onWheel={(event) => {
            event.currentTarget.scrollLeft += event.deltaY;
            event.stopPropagation();
          }}
        >
          {continueItems.map((media) => (
            <ContinueCard
              key={media.id}
              media={media}
              onOpenDetail={onOpenResumeDetail}
              onPlay={actions.playMedia}
              onFavorite={actions.toggleFavorite}
              onAddToWatchlist={actions.toggleWatchlist}
              onClearResume={actions.removeResume}
            />
          ))}
          {loading ? <SkeletonCards count={4} /> : null}
          {!loading && continueItems.length === 0 ? (
            <div className="quiet-empty compact-empty">{uiTexts.common.empty}</div>
          ) : null}
        </div>
      </div>
    </section>
  );
}
