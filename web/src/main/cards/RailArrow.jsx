import ChevronLeft from 'lucide-react/dist/esm/icons/chevron-left.js';
import ChevronRight from 'lucide-react/dist/esm/icons/chevron-right.js';

export const RAIL_STEP_PX = 520;

// A round scroll button: its own handler, or a smooth scroll of the rail
// whose data-rail names the target.
export default function RailArrow({ icon, target = '', disabled = false, onClick }) {
  const left = icon === 'left';
  const Icon = left ? ChevronLeft : ChevronRight;
  return (
    <button
      type="button"
      className="small-round"
      disabled={disabled}
      onClick={(event) => {
        event.preventDefault();
        if (disabled) return;
        if (onClick) {
          onClick(event);
          return;
        }
        const rail = [...document.querySelectorAll('[data-rail]')].find((element) => element.dataset.rail === target);
        if (rail) rail.scrollBy({ left: left ? -RAIL_STEP_PX : RAIL_STEP_PX, behavior: 'smooth' });
      }}
    >
      <Icon size={15} />
    </button>
  );
}

// The left and right arrows of the rail whose data-rail is `target`: the
// vertical wheel scrolls the page, so these are a mouse's way along a rail.
export function RailArrows({ target, className = 'rail-arrows' }) {
  return (
    <div className={className}>
      <RailArrow icon="left" target={target} />
      <RailArrow icon="right" target={target} />
    </div>
  );
}
