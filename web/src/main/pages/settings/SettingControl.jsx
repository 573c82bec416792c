import ExternalLink from 'lucide-react/dist/esm/icons/external-link.js';
import Server from 'lucide-react/dist/esm/icons/server.js';
import { pageTexts, uiTexts } from '../../../texts.js';
import ChoiceList from './ChoiceList.jsx';
import Toggle from './Toggle.jsx';
import { BUFFER } from './settingsForm.js';

const a = uiTexts.actions;

// One control of the settings table (settingsTabs.js). Every control
// writes its form field at once; sliders and number fields store numbers.
export default function SettingControl({ control, form, set, onBrowse, onExport }) {
  const { kind, key, label } = control;
  const value = form[key];
  const text = (extra) => (
    <input value={value ?? ''} placeholder={extra} onChange={(event) => set(key, event.target.value)} />
  );
  const number = (event) => set(key, Number(event.target.value));
  switch (kind) {
    case 'toggle':
      return <Toggle label={label} checked={value} onChange={(checked) => set(key, checked)} />;
    case 'hover':
      return (
        <div className="settings-inline-group double-height">
          <span>{label}</span>
          <Toggle
            label={a.disableLeftDrawerHover}
            checked={form.disableLeftDrawerHover}
            onChange={(on) => set('disableLeftDrawerHover', on)}
          />
          <Toggle
            label={a.disableRightDrawerHover}
            checked={form.disableRightDrawerHover}
            onChange={(on) => set('disableRightDrawerHover', on)}
          />
        </div>
      );
    default:
  }
  let body;
  let className = 'field-block';
  if (kind === 'choice') {
    body = <ChoiceList value={value} options={control.options} onChange={(option) => set(key, option)} />;
    if (control.tall) className += ' double-height';
  } else if (kind === 'slider') {
    body = <input type="range" min={control.min} max={control.max} step={control.step} value={value} onChange={number} />;
  } else if (kind === 'buffer') {
    className += ' double-height';
    body = (
      <div className="range-field">
        <input type="range" min={BUFFER.min} max={BUFFER.max} step={128} value={value} onChange={number} />
        <input type="number" min={BUFFER.min} max={BUFFER.max} step={128} value={value} onChange={number} />
        <span>{pageTexts.settings.megabytes}</span>
      </div>
    );
  } else if (kind === 'mpvPath') {
    className += ' path-field';
    body = (
      <div className="field-row">
        {text(a.mpvAuto)}
        <button type="button" className="icon-button" title={a.mpvPath} onClick={onBrowse}>
          <Server size={18} />
        </button>
      </div>
    );
  } else if (kind === 'logDir') {
    className += ' double-height';
    body = (
      <div className="field-row">
        {text(pageTexts.settings.logDirPlaceholder)}
        <button type="button" className="pill-button muted inline-setting-action" onClick={onExport}>
          <ExternalLink size={17} />
          {a.exportLogs}
        </button>
      </div>
    );
  } else {
    body = text(control.placeholder);
  }
  return (
    <div className={className}>
      <span className="field-caption">{label}</span>
      {body}
    </div>
  );
}
