import { forwardRef, memo } from 'react';
import PosterRail from '../../cards/PosterRail.jsx';
import { RailArrows } from '../../cards/RailArrow.jsx';

// Zone 2: one row per library category, filled as the user nears the end.
const LibraryZone = forwardRef(function LibraryZone({ rows, loadingRows, onOpenRow, onOpenDetail, onScroll }, ref) {
  return (
    <section className="home-zone zone-three" ref={ref} onScroll={onScroll}>
      {(rows || []).map((row) => (
        <section key={row.id} className="library-row">
          <div className="rail-header">
            <button type="button" className="row-header" onClick={() => onOpenRow && onOpenRow(row)}>
              <h2>{row.title}</h2>
            </button>
            <RailArrows target={row.id} />
          </div>
          <PosterRail items={row.items} onOpenDetail={onOpenDetail} rail={row.id} />
        </section>
      ))}
      {loadingRows ? <div className="quiet-empty compact-empty">...</div> : null}
    </section>
  );
});

export default memo(LibraryZone);
