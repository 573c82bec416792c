import Eye from 'lucide-react/dist/esm/icons/eye.js';
import EyeOff from 'lucide-react/dist/esm/icons/eye-off.js';
import { pageTexts } from '../../../texts.js';

// A password field with the button that shows or hides what was typed.
export default function PasswordInput({ value, shown, placeholder, onChange, onToggle }) {
  return (
    <div className="field-input-with-action">
      <input
        type={shown ? 'text' : 'password'}
        value={value}
        placeholder={placeholder}
        autoComplete="off"
        onChange={(event) => onChange(event.target.value)}
      />
      <button
        type="button"
        title={shown ? pageTexts.servers.hidePassword : pageTexts.servers.showPassword}
        onClick={onToggle}
      >
        {shown ? <EyeOff size={14} /> : <Eye size={14} />}
      </button>
    </div>
  );
}
