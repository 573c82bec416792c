import ArrowLeftRight from 'lucide-react/dist/esm/icons/arrow-left-right.js';
import Check from 'lucide-react/dist/esm/icons/check.js';
import Plus from 'lucide-react/dist/esm/icons/plus.js';
import Trash2 from 'lucide-react/dist/esm/icons/trash-2.js';
import X from 'lucide-react/dist/esm/icons/x.js';
import { useOverlay } from '../../../hooks/useOverlay.js';
import { pageTexts, uiTexts } from '../../../texts.js';
import ServerIcon from '../../components/ServerIcon.jsx';
import CheckMessage from './CheckMessage.jsx';
import Field from './Field.jsx';
import LineEditor from './LineEditor.jsx';
import PasswordInput from './PasswordInput.jsx';
import { activeLineOf } from './serverRules.js';

const { common, actions } = uiTexts;
const t = pageTexts.servers;
const stop = (event) => event.stopPropagation();

// The edit panel of one server: its lines on the left, its account and
// actions on the right. `p` carries the state and handlers of ServersView.
export default function EditServerPanel({ p }) {
  const { edit } = p;
  const line = activeLineOf(edit);
  const lineName = (line && line.name) || actions.primaryLine;
  const checking = p.check.status === 'checking';
  useOverlay(p.onClose);
  return (
    <div className="icon-picker-backdrop" onClick={p.onClose}>
      <section className="server-edit-panel" onClick={stop}>
        <div className="server-edit-left server-edit-lines">
          <h2>{actions.lineManager}</h2>
          <div className="server-line-list">
            {edit.lines.map((item) => (
              <LineEditor
                key={item.id}
                line={item}
                active={line && item.id === line.id}
                dragging={p.dragging === item.id}
                single={edit.lines.length < 2}
                message={p.lineMessages[item.id]}
                onChange={(key, value) => p.onLine(item.id, key, value)}
                onTest={() => p.onTestLine(item)}
                onDelete={() => p.onDeleteLine(item.id)}
                drag={p.drag}
              />
            ))}
          </div>
          <footer className="server-line-footer">
            <button type="button" className="pill-button muted" onClick={p.onAddLine}>
              <Plus size={14} />
              {actions.addLineSimple}
            </button>
          </footer>
        </div>
        <div className="server-edit-right server-edit-meta">
          <button type="button" className="small-round modal-close-button" title={common.close} onClick={p.onClose}>
            <X size={16} />
          </button>
          <div className="server-edit-profile-head">
            <button type="button" className="server-icon" title={actions.switchIcon} onClick={p.onIcon}>
              <ServerIcon icon={edit.icon} />
            </button>
            <div>
              <strong>{edit.name || t.defaultName}</strong>
              <span>{lineName}</span>
            </div>
          </div>
          <Field label={common.name}>
            <input value={edit.name || ''} onChange={(event) => p.onProfile('name', event.target.value)} />
          </Field>
          <Field label={common.username}>
            <input value={edit.username || ''} onChange={(event) => p.onProfile('username', event.target.value)} />
          </Field>
          <Field label={common.passwordInfo}>
            <PasswordInput
              value={p.password}
              shown={p.passwordShown}
              placeholder={p.hasToken ? t.keepLoginPlaceholder : ''}
              onChange={p.onPassword}
              onToggle={p.onTogglePassword}
            />
          </Field>
          <div className="server-edit-actions">
            <button
              type="button"
              className={`icon-button${p.armed ? ' confirm-delete' : ''}`}
              title={actions.delete}
              onClick={p.onDelete}
            >
              {p.armed ? <Check size={14} /> : <Trash2 size={14} />}
            </button>
            <button type="button" className="pill-button muted" onClick={p.onLineMenu}>
              <ArrowLeftRight size={14} />
              {lineName}
            </button>
            <button type="button" className="pill-button muted" disabled={checking} onClick={p.onVerify}>
              {checking ? t.checking : t.verifyLogin}
            </button>
            <button type="button" className="pill-button" disabled={p.saving || !p.canSave} onClick={p.onSave}>
              {p.saving ? t.saving : actions.save}
            </button>
          </div>
          <CheckMessage check={p.check} />
        </div>
      </section>
    </div>
  );
}
