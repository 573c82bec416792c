// A captioned field box.
export default function Field({ label, className = '', children }) {
  return (
    <label className={`field-block ${className}`.trim()}>
      <span>{label}</span>
      {children}
    </label>
  );
}
