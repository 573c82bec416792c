import { useEffect, useState } from 'react';
import Check from 'lucide-react/dist/esm/icons/check.js';
import { pageTexts, uiTexts } from '../../texts.js';
import ExternalTab from './settings/ExternalTab.jsx';
import SettingControl from './settings/SettingControl.jsx';
import { TRAKT_UNLINK, formFromSettings, settingsPatch, tmdbStatusOf } from './settings/settingsForm.js';
import { TABS, TAB_LAYOUT } from './settings/settingsTabs.js';
import { withFloatingBack } from '../components/FloatingBack.jsx';
import { shallowEqual, useMainActions, useMainState } from '../MainStore.jsx';

// The settings page. Shown when view "settings". The form is filled once
// when the page opens; the save button writes the form's keys as a patch
// and hands the saved document to the actions (settingsSaved).

const TOAST_MS = 1800;
const a = uiTexts.actions;
const errorText = (error) => (typeof error === 'string' ? error : (error && error.message) || '');

const selectSettingsPage = (state) => ({ initialSettings: state.settings, traktAuthNotice: state.traktNotice });

export default function SettingsView() {
  const { initialSettings, traktAuthNotice } = useMainState(selectSettingsPage, shallowEqual);
  const actions = useMainActions();
  const onSettingsChange = actions.settingsSaved;
  const [form, setForm] = useState(() => formFromSettings(initialSettings));
  const [tab, setTab] = useState('general');
  // The save line's text; the serial tells a repeated text from the last.
  const [toast, setToast] = useState({ text: '', serial: 0 });
  const [traktMessage, setTraktMessage] = useState('');
  const [noticeId, setNoticeId] = useState(0);
  const [tmdbStatus, setTmdbStatus] = useState('');
  const [tmdbChecking, setTmdbChecking] = useState(false);

  const set = (key, value) => setForm((current) => ({ ...current, [key]: value }));
  const say = (text) => {
    setToast((current) => ({ text, serial: current.serial + 1 }));
  };

  // Each new text stays 1800 ms; a newer one starts the time again.
  useEffect(() => {
    if (!toast.text) return undefined;
    const timer = setTimeout(() => setToast((current) => ({ ...current, text: '' })), TOAST_MS);
    return () => clearTimeout(timer);
  }, [toast]);

  // A link result not seen yet (also one from before the page opened).
  if (traktAuthNotice && traktAuthNotice.id !== noticeId) {
    setNoticeId(traktAuthNotice.id);
    setTraktMessage(traktAuthNotice.message);
  }

  async function save() {
    const saved = await actions.saveSettingsPatch(settingsPatch(form));
    onSettingsChange(saved);
    say(a.saved);
  }

  async function browseMpv() {
    const path = await actions.chooseMpv().catch(() => '');
    if (path) set('mpvPath', path);
  }

  async function exportLogs() {
    const answer = await actions.openLogDirectory().catch((error) => ({ ok: false, message: errorText(error) }));
    say(answer && answer.ok ? a.logsReady : (answer && answer.message) || '');
  }

  async function checkTmdb() {
    setTmdbChecking(true);
    try {
      setTmdbStatus(tmdbStatusOf(await actions.checkTmdbConnection({ apiKey: form.tmdbApiKey })));
    } catch (error) {
      setTmdbStatus(errorText(error) || pageTexts.settings.tmdbCheckFailed);
    } finally {
      setTmdbChecking(false);
    }
  }

  async function traktLogin() {
    const answer = await actions.openTraktAuth().catch((error) => ({ message: errorText(error) }));
    setTraktMessage((answer && answer.message) || '');
  }

  async function traktLogout() {
    onSettingsChange(await actions.saveSettingsPatch(TRAKT_UNLINK));
    setTraktMessage('');
  }

  const linked = Boolean(initialSettings.traktAccessToken);
  const trakt = {
    linked,
    status: linked ? `${a.traktLinked}: ${initialSettings.traktUsername || ''}` : traktMessage || a.trakt,
    onLogin: traktLogin,
    onLogout: () => traktLogout().catch(() => {}),
  };
  const layout = TAB_LAYOUT[tab];
  const control = (item) => (
    <SettingControl
      key={item.key || item.kind}
      control={item}
      form={form}
      set={set}
      onBrowse={browseMpv}
      onExport={exportLogs}
    />
  );

  let body;
  if (tab === 'external') {
    body = (
      <ExternalTab
        form={form}
        set={set}
        tmdb={{ checking: tmdbChecking, status: tmdbStatus, onCheck: checkTmdb }}
        trakt={trakt}
      />
    );
  } else if (layout.columns) {
    body = (
      <div className="settings-group">
        {layout.columns.map((column, index) => (
          <div className="settings-column" key={index}>
            {column.map(control)}
          </div>
        ))}
      </div>
    );
  } else {
    body = <div className={`settings-group ${layout.className || ''}`.trim()}>{layout.group.map(control)}</div>;
  }

  return withFloatingBack(
    actions.backFromSettings,
    <section className="standard-page page-surface settings-page">
      <section className="settings-list settings-grid">
        <div className="settings-toolbar">
          <div className="settings-tabs">
            {TABS.map(([id, label]) => (
              <button type="button" key={id} className={id === tab ? 'active' : ''} onClick={() => setTab(id)}>
                {label}
              </button>
            ))}
          </div>
          <div className="settings-save-wrap">
            <button type="button" className="pill-button" onClick={() => save().catch(() => {})}>
              <Check size={17} />
              {a.saveSettings}
            </button>
            {toast.text ? (
              <span key={toast.serial} className="settings-save-toast">
                {toast.text}
              </span>
            ) : null}
          </div>
        </div>
        <div className="settings-section-body">{body}</div>
      </section>
    </section>,
    true,
  );
}
