import { useRef, useState } from 'react';
import ChevronDown from 'lucide-react/dist/esm/icons/chevron-down.js';
import { useOverlay } from '../../hooks/useOverlay.js';

// A select of our own look. options: [[value, label], ...]. The menu closes
// on a choice, on Escape and on any pointer press outside the box.
export default function Dropdown({ value, options = [], suffix, variant, onChange }) {
  const [open, setOpen] = useState(false);
  const boxRef = useRef(null);
  const list = Array.isArray(options) ? options : [];
  const current = list.find(([optionValue]) => optionValue === value) || list[0];

  useOverlay(() => setOpen(false), open, [boxRef]);

  const boxClass = `custom-select${variant === 'genre' ? ' genre-select' : ''}`;
  return (
    <div className={boxClass} ref={boxRef}>
      <button
        type="button"
        className={`custom-select-trigger${open ? ' is-open' : ''}`}
        onClick={() => setOpen((was) => !was)}
      >
        <span>{current ? current[1] : null}</span>
        {suffix ? <em className="custom-select-suffix">{suffix}</em> : null}
        <ChevronDown size={16} />
      </button>
      <div className={`custom-select-menu${open ? ' is-open' : ''}`}>
        {list.map(([optionValue, label]) => (
          <button
            type="button"
            key={String(optionValue)}
            className={optionValue === value ? 'is-active' : undefined}
            onClick={() => {
              setOpen(false);
              if (onChange) onChange(optionValue);
            }}
          >
            {label}
          </button>
        ))}
      </div>
    </div>
  );
}
