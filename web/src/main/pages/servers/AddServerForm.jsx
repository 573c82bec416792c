import { forwardRef, useImperativeHandle, useRef, useState } from 'react';
import { pageTexts } from '../../../texts.js';
import { useMainActions } from '../../MainStore.jsx';
import AddServerPanel from './AddServerPanel.jsx';
import { IDLE, isCurrent, settle, trim } from './serverSaves.js';
import { addKey, listOf, newServerProfile } from './serverRules.js';

const t = pageTexts.servers;
const ADD_FORM = Object.freeze({ name: t.defaultName, url: '', username: '', password: '' });

// The add form: its fields, the login test and the save that logs in.
// The page opens it through the handle (`open()`), which starts an empty
// form; a login still on its way keeps the form busy across a reopening.
const AddServerForm = forwardRef(function AddServerForm(_props, handle) {
  const actions = useMainActions();
  const [open, setOpen] = useState(false);
  const [form, setForm] = useState(ADD_FORM);
  const [check, setCheck] = useState(IDLE);
  const [shown, setShown] = useState(false);
  const [addingId, setAddingId] = useState('');
  const test = useRef(0);

  useImperativeHandle(handle, () => ({
    open() {
      setForm(ADD_FORM);
      setCheck(IDLE);
      setShown(false);
      setOpen(true);
    },
  }));

  function editForm(key, value) {
    setForm((current) => ({ ...current, [key]: value }));
    test.current += 1;
    setCheck(IDLE);
  }

  async function testAdd() {
    const serverUrl = trim(form.url);
    const username = trim(form.username);
    const { password } = form;
    const key = addKey(form);
    if (!serverUrl || !username || !password) {
      setCheck({ status: 'error', message: t.addFieldsMissing, key });
      return;
    }
    setCheck({ status: 'checking', message: t.checking, key });
    test.current += 1;
    const mine = test.current;
    const answer = await settle(actions.testServerLogin({ serverUrl, username, password }));
    // An edit made while the test ran has reset the check.
    if (mine !== test.current) return;
    const ok = Boolean(answer && answer.ok);
    setCheck({ status: ok ? 'ok' : 'error', message: ok ? t.tested : answer.message, key, data: answer.data });
    const serverName = ok && answer.data && answer.data.serverName;
    if (serverName) setForm((current) => (current.name === t.defaultName ? { ...current, name: serverName } : current));
  }

  async function saveAdd() {
    const key = addKey(form);
    if (!isCurrent(check, key)) {
      setCheck({ status: 'error', message: t.testBeforeAdd, key });
      return;
    }
    const profile = newServerProfile(trim(form.url));
    profile.name = trim(form.name) || t.defaultName;
    profile.username = trim(form.username);
    setAddingId(profile.id);
    const answer = await settle(
      actions.loginServer({
        serverUrl: trim(form.url),
        username: profile.username,
        password: form.password,
        serverId: profile.id,
        lineId: profile.lines[0].id,
      }),
    );
    setAddingId('');
    if (!answer || !answer.settings) {
      setCheck({ status: 'error', message: (answer && answer.message) || '', key });
      return;
    }
    // The native login has saved the new profile (its one line named by
    // uiTexts.actions.primaryLine, now the active server); the page's own
    // name and icon go over it.
    const doc = answer.settings;
    const list = listOf(doc.servers).map((server) =>
      server.id === profile.id ? { ...server, name: profile.name, icon: profile.icon } : server,
    );
    try {
      await actions.applySettingsChange({ ...doc, servers: list });
    } catch {
      return;
    }
    setOpen(false);
    setCheck(IDLE);
  }

  if (!open) return null;
  return (
    <AddServerPanel
      form={form}
      check={check}
      checkIsCurrent={isCurrent(check, addKey(form))}
      adding={Boolean(addingId)}
      shown={shown}
      onField={editForm}
      onToggle={() => setShown((value) => !value)}
      onTest={testAdd}
      onSave={saveAdd}
      onClose={() => setOpen(false)}
    />
  );
});

export default AddServerForm;
