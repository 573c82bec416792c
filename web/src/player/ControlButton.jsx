// A button of the player's bars: its icon as the child. `active` given
// (true or false) marks the button whose popover or state is on.
export default function ControlButton({ title, className, active, disabled, onClick, children }) {
  const classes = active === undefined ? className : [className, active && 'is-active'].filter(Boolean).join(' ');
  return (
    <button type="button" className={classes} title={title} disabled={disabled} onClick={onClick}>
      {children}
    </button>
  );
}
