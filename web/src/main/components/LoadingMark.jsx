import { LOGO_OUTLINE_PATH } from '../../texts.js';

// The animated loading mark: two copies of the logo outline slide towards
// each other (the style sheet moves them) and only their overlap shows the
// colour gradient, drawn through both masks. The group transform centres the
// pair in the view box; the shapes' own transforms are left to the animation.
function Shapes() {
  return (
    <g className="loading-wrap" transform="translate(87 21)">
      <path className="loading-shape loading-left" d={LOGO_OUTLINE_PATH} />
      <path className="loading-shape loading-right" d={LOGO_OUTLINE_PATH} />
    </g>
  );
}

function MaskShape({ side }) {
  return (
    <g transform="translate(87 21)">
      {/* colour literal: a mask's opaque white shows the gradient, it paints nothing itself. */}
      <path className={`loading-shape loading-${side}`} d={LOGO_OUTLINE_PATH} fill="#fff" />
    </g>
  );
}

export default function LoadingMark() {
  return (
    <svg viewBox="-120 -80 500 360" aria-hidden="true" focusable="false">
      <defs>
        <linearGradient id="overlapGradient" gradientUnits="userSpaceOnUse" x1="-120" y1="-80" x2="380" y2="280">
          <stop className="stop1" offset="0%" />
          <stop className="stop2" offset="35%" />
          <stop className="stop3" offset="70%" />
          <stop className="stop4" offset="100%" />
        </linearGradient>
        <mask id="leftMask" maskUnits="userSpaceOnUse" x="-120" y="-80" width="500" height="360">
          <MaskShape side="left" />
        </mask>
        <mask id="rightMask" maskUnits="userSpaceOnUse" x="-120" y="-80" width="500" height="360">
          <MaskShape side="right" />
        </mask>
      </defs>
      <Shapes />
      <g mask="url(#leftMask)">
        <rect x="-120" y="-80" width="500" height="360" fill="url(#overlapGradient)" mask="url(#rightMask)" />
      </g>
    </svg>
  );
}
