import { useState } from 'react';
import { pageTexts } from '../../../texts.js';
import { useMainActions } from '../../MainStore.jsx';
import EditServerPanel from './EditServerPanel.jsx';
import { IDLE, isCurrent, saveServerList, settle, trim } from './serverSaves.js';
import {
  activeLineOf,
  addLine,
  canSave,
  lineComplete,
  loggedInProfile,
  moveLine,
  needsLogin,
  removeLine,
  verificationKey,
  withServerList,
} from './serverRules.js';

const t = pageTexts.servers;

// The edit form of the server being edited (`editing`, '' when none): its
// lines, account and password, the login test and the save. The edit copies
// (`edits`, by server id) are the page's, since the cards and the line menu
// show them too; the passwords, checks and line messages are the form's and
// stay for each server while the form is closed.
export default function ServerEditForm({ settings, servers, editing, edits, setEdits, onClose, onIcon, onLineMenu }) {
  const actions = useMainActions();
  const [passwords, setPasswords] = useState({});
  const [checks, setChecks] = useState({});
  const [lineMessages, setLineMessages] = useState({});
  const [armed, setArmed] = useState('');
  const [dragging, setDragging] = useState('');
  const [passwordShownFor, setPasswordShownFor] = useState('');
  const [saving, setSaving] = useState(false);

  const storedOf = (id) => servers.find((server) => server.id === id);
  const editOf = (server) => edits[server.id] || server;
  const checkOf = (id) => checks[id] || IDLE;
  const setCheck = (id, check) => setChecks((current) => ({ ...current, [id]: check }));

  function changeEdit(id, change) {
    setEdits((current) => ({ ...current, [id]: change(current[id] || storedOf(id)) }));
    setCheck(id, IDLE);
  }

  const changeLine = (id, lineId, key, value) =>
    changeEdit(id, (edit) => ({
      ...edit,
      lines: edit.lines.map((line) => (line.id === lineId ? { ...line, [key]: value } : line)),
    }));

  function deleteLine(id, lineId) {
    const { profile, refusal } = removeLine(editOf(storedOf(id)), lineId);
    if (refusal) setLineMessages((current) => ({ ...current, [lineId]: refusal }));
    else changeEdit(id, () => profile);
  }

  async function testLine(id, line) {
    const username = trim(editOf(storedOf(id)).username);
    const password = passwords[id] || '';
    const say = (message) => setLineMessages((current) => ({ ...current, [line.id]: message }));
    if (!trim(line.url) || !username || !password) return say(t.lineFieldsMissing);
    say(t.checking);
    const answer = await settle(actions.testServerLogin({ serverUrl: trim(line.url), username, password }));
    say(answer && answer.ok ? t.lineUsable : (answer && answer.message) || '');
  }

  async function verify(id) {
    const edit = editOf(storedOf(id));
    const password = passwords[id] || '';
    const key = verificationKey(edit, password);
    const line = activeLineOf(edit) || {};
    const fail = (message) => setCheck(id, { status: 'error', message, key });
    if (!edit.lines.every(lineComplete)) return fail(t.linesIncomplete);
    if (!trim(edit.username) || !trim(line.url)) return fail(t.accountMissing);
    if (!password) return fail(t.passwordMissing);
    setCheck(id, { status: 'checking', message: t.checking, key });
    const answer = await settle(
      actions.testServerLogin({ serverUrl: trim(line.url), username: trim(edit.username), password }),
    );
    const ok = Boolean(answer && answer.ok);
    // An edit made while the test ran has reset the check: the old answer
    // no longer speaks for the form.
    setChecks((current) =>
      current[id] && current[id].status === 'checking' && current[id].key === key
        ? {
            ...current,
            [id]: { status: ok ? 'ok' : 'error', message: ok ? t.verified : answer.message, key, data: answer.data },
          }
        : current,
    );
  }

  async function saveServer(id) {
    const stored = storedOf(id);
    const edit = editOf(stored);
    const password = passwords[id] || '';
    const check = checks[id];
    const line = activeLineOf(edit) || {};
    if (!edit.lines.every(lineComplete)) {
      setCheck(id, { status: 'error', message: t.linesNotSavable, key: verificationKey(edit, password) });
      return;
    }
    if (!trim(line.url) || !trim(edit.username)) return;
    const login = needsLogin(stored, edit, password);
    if (login && !(check && isCurrent(check, verificationKey(edit, password)))) {
      setCheck(id, { status: 'error', message: t.verifyBeforeSave, key: verificationKey(edit, password) });
      return;
    }
    setSaving(true);
    try {
      const profile = login ? loggedInProfile(edit, stored, check.data) : edit;
      await actions.applySettingsChange(
        withServerList(
          settings,
          servers.map((server) => (server.id === id ? profile : server)),
        ),
      );
      setEdits(({ [id]: dropped, ...rest }) => rest);
      onClose();
    } catch {
      // A failed write leaves the panel open with the edits.
    } finally {
      setSaving(false);
    }
  }

  function deleteServer(id) {
    if (armed !== id) {
      setArmed(id);
      return;
    }
    const activeId = settings.activeServerId === id ? '' : settings.activeServerId;
    saveServerList(
      actions,
      settings,
      servers.filter((server) => server.id !== id),
      activeId,
    );
    setArmed('');
    onClose();
  }

  const stored = editing && storedOf(editing);
  if (!stored) return null;
  const drag = {
    start: setDragging,
    end: () => setDragging(''),
    drop: (draggedId, targetId) => {
      if (draggedId && draggedId !== targetId) {
        changeEdit(editing, (edit) => ({ ...edit, lines: moveLine(edit.lines, draggedId, targetId) }));
      }
    },
  };
  return (
    <EditServerPanel
      p={{
        edit: editOf(stored),
        check: checkOf(editing),
        lineMessages,
        dragging,
        drag,
        password: passwords[editing] || '',
        passwordShown: passwordShownFor === editing,
        hasToken: Boolean(stored.accessToken),
        armed: armed === editing,
        saving,
        canSave: canSave(stored, editOf(stored), passwords[editing] || '', checks[editing]),
        onClose: () => {
          onClose();
          setPasswordShownFor('');
        },
        onIcon: () => onIcon(editing),
        onLine: (lineId, key, value) => changeLine(editing, lineId, key, value),
        onTestLine: (line) => testLine(editing, line),
        onDeleteLine: (lineId) => deleteLine(editing, lineId),
        onAddLine: () => changeEdit(editing, addLine),
        onProfile: (key, value) => changeEdit(editing, (edit) => ({ ...edit, [key]: value })),
        onPassword: (value) => {
          setPasswords((current) => ({ ...current, [editing]: value }));
          setCheck(editing, IDLE);
        },
        onTogglePassword: () => setPasswordShownFor((shown) => (shown === editing ? '' : editing)),
        onDelete: () => deleteServer(editing),
        onLineMenu: (event) => onLineMenu(event, editing),
        onVerify: () => verify(editing),
        onSave: () => saveServer(editing),
      }}
    />
  );
}
