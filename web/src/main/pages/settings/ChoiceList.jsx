// A row of plain buttons, one per option; the current one is "is-active".
export default function ChoiceList({ value, options, onChange }) {
  return (
    <div className="setting-choice-list">
      {options.map(([option, label]) => (
        <button type="button" key={option} className={option === value ? 'is-active' : ''} onClick={() => onChange(option)}>
          {label}
        </button>
      ))}
    </div>
  );
}
