import { useEffect, useRef } from 'react';
import { uiTexts } from '../../../texts.js';
import RailArrow from '../../cards/RailArrow.jsx';
import SectionTitle from '../../cards/SectionTitle.jsx';
import TrendItem from './TrendItem.jsx';
import { visibleTrendItems } from './trends.js';

export const TREND_SCROLL_SETTLE_MS = 140;
export const TREND_ARROW_SETTLE_MS = 360;

// One ranked trend rail. It reports the tiles in view once scrolling has
// settled, so only what the user sees is enriched.
export default function TrendRail({ title, items, onOpenDetail, onHover, onVisibleItems, emptyMessage }) {
  const list = useRef(null);
  const timers = useRef({ scroll: 0, arrow: 0 });
  const report = useRef(null);
  report.current = () => {
    if (!list.current || !onVisibleItems) return;
    const shown = visibleTrendItems(list.current, items);
    if (shown.length) onVisibleItems(shown);
  };

  useEffect(() => {
    const frame = requestAnimationFrame(() => report.current());
    return () => cancelAnimationFrame(frame);
  });
  useEffect(() => {
    const pending = timers.current;
    return () => {
      clearTimeout(pending.scroll);
      clearTimeout(pending.arrow);
    };
  }, []);

  const later = (name, ms) => {
    clearTimeout(timers.current[name]);
    timers.current[name] = setTimeout(() => report.current(), ms);
  };
  const page = (direction) => {
    const element = list.current;
    if (!element) return;
    element.scrollBy({ left: direction * Math.max(320, Math.round(0.74 * element.clientWidth)), behavior: 'smooth' });
    later('arrow', TREND_ARROW_SETTLE_MS);
  };

  return (
    <section className="trend-section">
      <div className="trend-section-header">
        <SectionTitle title={title} />
        <div className="trend-nav">
          <RailArrow icon="left" onClick={() => page(-1)} />
          <RailArrow icon="right" onClick={() => page(1)} />
        </div>
      </div>
      {items.length ? (
        <div className="trend-list padded-rail" ref={list} onScroll={() => later('scroll', TREND_SCROLL_SETTLE_MS)}>
          {items.map((media, index) => (
            <TrendItem
              key={media.id}
              media={media}
              index={index}
              dataIndex={index}
              onOpenDetail={onOpenDetail}
              onHover={onHover}
            />
          ))}
        </div>
      ) : (
        <div className="quiet-empty trend-empty">{emptyMessage || uiTexts.common.empty}</div>
      )}
    </section>
  );
}
