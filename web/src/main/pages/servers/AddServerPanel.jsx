import X from 'lucide-react/dist/esm/icons/x.js';
import { useOverlay } from '../../../hooks/useOverlay.js';
import { pageTexts, uiTexts } from '../../../texts.js';
import CheckMessage from './CheckMessage.jsx';
import Field from './Field.jsx';
import PasswordInput from './PasswordInput.jsx';

const { common, actions } = uiTexts;
const t = pageTexts.servers;
const stop = (event) => event.stopPropagation();

// The add panel: name, address, account and password, the login test and
// the save that logs in.
export default function AddServerPanel({
  form,
  check,
  checkIsCurrent,
  adding,
  shown,
  onField,
  onToggle,
  onTest,
  onSave,
  onClose,
}) {
  const checking = check.status === 'checking';
  useOverlay(onClose);
  return (
    <div className="icon-picker-backdrop" onClick={onClose}>
      <section className="server-add-panel add-server-panel" onClick={stop}>
        <button type="button" className="small-round modal-close-button" title={common.close} onClick={onClose}>
          <X size={16} />
        </button>
        <h2>{actions.addServer}</h2>
        <div className="server-edit-fields">
          <Field label={common.name}>
            <input value={form.name} onChange={(event) => onField('name', event.target.value)} />
          </Field>
          <Field label={actions.server}>
            <input
              value={form.url}
              placeholder={t.urlPlaceholder}
              onChange={(event) => onField('url', event.target.value)}
            />
          </Field>
          <Field label={common.username}>
            <input value={form.username} onChange={(event) => onField('username', event.target.value)} />
          </Field>
          <Field label={common.passwordInfo}>
            <PasswordInput
              value={form.password}
              shown={shown}
              onChange={(value) => onField('password', value)}
              onToggle={onToggle}
            />
          </Field>
        </div>
        <footer className="server-add-footer">
          <CheckMessage check={check} />
          <button type="button" className="pill-button muted" disabled={checking || adding} onClick={onTest}>
            {checking ? t.checking : t.testLogin}
          </button>
          <button type="button" className="pill-button" disabled={adding || !checkIsCurrent} onClick={onSave}>
            {adding ? actions.loggingIn : actions.save}
          </button>
        </footer>
      </section>
    </div>
  );
}
