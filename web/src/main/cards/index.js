// The shared display components and cards of the content pages.
export { default as CategoryCard } from './CategoryCard.jsx';
export { default as CollapsibleOverview } from './CollapsibleOverview.jsx';
export { default as ContinueCard, continueLine } from './ContinueCard.jsx';
export { default as MetaRow } from './MetaRow.jsx';
export { default as PosterCard, posterMetaLine } from './PosterCard.jsx';
export { default as PosterRail } from './PosterRail.jsx';
export { default as RailArrow, RailArrows } from './RailArrow.jsx';
export { default as SectionTitle } from './SectionTitle.jsx';
export { default as SkeletonCards } from './SkeletonCards.jsx';
export { default as TitleLogo } from './TitleLogo.jsx';
export { cardMenuPosition, cx, overviewPopoverPosition, scoreText, trendCardPosition } from './cardUtils.js';
