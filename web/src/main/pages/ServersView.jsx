import { useEffect, useMemo, useRef, useState } from 'react';
import Plus from 'lucide-react/dist/esm/icons/plus.js';
import * as api from '../../api/commands.js';
import { DEFAULT_ICON_LIBRARY, uiTexts } from '../../texts.js';
import { withFloatingBack } from '../components/FloatingBack.jsx';
import ServerIcon from '../components/ServerIcon.jsx';
import { popupPosition } from '../helpers.js';
import AddServerPanel from './servers/AddServerPanel.jsx';
import EditServerPanel from './servers/EditServerPanel.jsx';
import IconPicker from './servers/IconPicker.jsx';
import LineMenu from './servers/LineMenu.jsx';
import ServerCard from './servers/ServerCard.jsx';
import { createProbeRunner } from './servers/probeRules.js';
import {
  activeLineOf,
  addKey,
  addLine,
  canSave,
  filterIcons,
  lineComplete,
  listOf,
  loggedInProfile,
  moveLine,
  needsLogin,
  newServerProfile,
  removeLine,
  verificationKey,
  withServerList,
} from './servers/serverRules.js';

// The servers page. Shown when view "servers"; MainApp passes:
//   settings, onBack, onSwitchServer, onSettingsChange, onSettingsAdopt
// onSettingsChange saves (only the server keys that changed) and adopts;
// onSettingsAdopt adopts a document the native side has already saved
// (the probes' answers), without writing it again.

const IDLE = Object.freeze({ status: 'idle', message: '', key: '' });
const ADD_FORM = Object.freeze({ name: 'Emby', url: '', username: '', password: '' });
const PAGE = 96;
const trim = (value) => String(value ?? '').trim();
const failed = (error) => ({ ok: false, message: typeof error === 'string' ? error : (error && error.message) || '' });
const settle = (promise) => Promise.resolve(promise).catch(failed);
const isCurrent = (check, key) => check.status === 'ok' && check.key === key;
const { nav, actions } = uiTexts;

export default function ServersView({ settings, onBack, onSwitchServer, onSettingsChange, onSettingsAdopt }) {
  const servers = useMemo(() => listOf(settings.servers), [settings.servers]);
  const libraries = listOf(settings.iconLibraries);
  const [edits, setEdits] = useState({});
  const [passwords, setPasswords] = useState({});
  const [checks, setChecks] = useState({});
  const [lineMessages, setLineMessages] = useState({});
  const [addingId, setAddingId] = useState('');
  const [pickerFor, setPickerFor] = useState('');
  const [editing, setEditing] = useState('');
  const [armed, setArmed] = useState('');
  const [addOpen, setAddOpen] = useState(false);
  const [addCheck, setAddCheck] = useState(IDLE);
  const [lineMenu, setLineMenu] = useState(null);
  const [dragging, setDragging] = useState('');
  const [editShown, setEditShown] = useState('');
  const [addShown, setAddShown] = useState(false);
  const [saving, setSaving] = useState(false);
  const [form, setForm] = useState(ADD_FORM);
  const [library, setLibrary] = useState(() => libraries[0] || DEFAULT_ICON_LIBRARY);
  const [icons, setIcons] = useState([]);
  const [search, setSearch] = useState('');
  const [libraryRowOpen, setLibraryRowOpen] = useState(false);
  const [newLibrary, setNewLibrary] = useState('');
  const [visible, setVisible] = useState(PAGE);
  const libraryRequest = useRef(0);
  const addTest = useRef(0);

  // Probes run when the list changes, not on every render: the adopting
  // handler is read through a reference.
  const [probeServers] = useState(createProbeRunner);
  const adopt = useRef(onSettingsAdopt);
  adopt.current = onSettingsAdopt;
  useEffect(() => {
    probeServers(servers, api.probeServerStats, (doc) => adopt.current && adopt.current(doc));
  }, [servers, probeServers]);

  const storedOf = (id) => servers.find((server) => server.id === id);
  const editOf = (server) => edits[server.id] || server;
  const checkOf = (id) => checks[id] || IDLE;
  const setCheck = (id, check) => setChecks((current) => ({ ...current, [id]: check }));
  const applyList = (list, activeId) => settle(onSettingsChange(withServerList(settings, list, activeId)));

  // --- the edit copy --------------------------------------------------------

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
    if (!trim(line.url) || !username || !password) return say('请输入线路、用户和密码');
    say('检测中');
    const answer = await settle(api.testEmbyLogin({ serverUrl: trim(line.url), username, password }));
    say(answer && answer.ok ? '可用' : (answer && answer.message) || '');
  }

  async function verify(id) {
    const edit = editOf(storedOf(id));
    const password = passwords[id] || '';
    const key = verificationKey(edit, password);
    const line = activeLineOf(edit) || {};
    const fail = (message) => setCheck(id, { status: 'error', message, key });
    if (!edit.lines.every(lineComplete)) return fail('请先补全所有线路名称和地址');
    if (!trim(edit.username) || !trim(line.url)) return fail('请填写用户名和当前线路地址');
    if (!password) return fail('请输入密码后再做登录验证');
    setCheck(id, { status: 'checking', message: '检测中', key });
    const answer = await settle(
      api.testEmbyLogin({ serverUrl: trim(line.url), username: trim(edit.username), password }),
    );
    const ok = Boolean(answer && answer.ok);
    // An edit made while the test ran has reset the check: the old answer
    // no longer speaks for the form.
    setChecks((current) =>
      current[id] && current[id].status === 'checking' && current[id].key === key
        ? { ...current, [id]: { status: ok ? 'ok' : 'error', message: ok ? '登录验证通过' : answer.message, key, data: answer.data } }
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
      setCheck(id, { status: 'error', message: '线路存在空名称或空地址，不能保存', key: verificationKey(edit, password) });
      return;
    }
    if (!trim(line.url) || !trim(edit.username)) return;
    const login = needsLogin(stored, edit, password);
    if (login && !(check && isCurrent(check, verificationKey(edit, password)))) {
      setCheck(id, { status: 'error', message: '请先完成登录验证再保存', key: verificationKey(edit, password) });
      return;
    }
    setSaving(true);
    try {
      const profile = login ? loggedInProfile(edit, stored, check.data) : edit;
      await onSettingsChange(withServerList(settings, servers.map((server) => (server.id === id ? profile : server))));
      setEdits(({ [id]: dropped, ...rest }) => rest);
      setEditing('');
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
    applyList(
      servers.filter((server) => server.id !== id),
      activeId,
    );
    setArmed('');
    setEditing('');
  }

  function closeEdit() {
    setEditing('');
    setEditShown('');
  }

  // --- lines menu -------------------------------------------------------------

  function openLineMenu(event, id) {
    event.preventDefault();
    event.stopPropagation();
    setLineMenu({ id, ...popupPosition(event.currentTarget.getBoundingClientRect(), 190) });
  }

  function chooseLine(id, lineId) {
    setLineMenu(null);
    if (id === settings.activeServerId) onSwitchServer(id, lineId);
    else applyList(servers.map((server) => (server.id === id ? { ...server, activeLineId: lineId } : server)));
  }

  // --- add panel --------------------------------------------------------------

  function openAdd() {
    setForm(ADD_FORM);
    setAddCheck(IDLE);
    setAddShown(false);
    setAddOpen(true);
  }

  function editForm(key, value) {
    setForm((current) => ({ ...current, [key]: value }));
    addTest.current += 1;
    setAddCheck(IDLE);
  }

  async function testAdd() {
    const serverUrl = trim(form.url);
    const username = trim(form.username);
    const { password } = form;
    const key = addKey(form);
    if (!serverUrl || !username || !password) {
      setAddCheck({ status: 'error', message: '请填写地址、用户和密码', key });
      return;
    }
    setAddCheck({ status: 'checking', message: '检测中', key });
    addTest.current += 1;
    const test = addTest.current;
    const answer = await settle(api.testEmbyLogin({ serverUrl, username, password }));
    // An edit made while the test ran has reset the check.
    if (test !== addTest.current) return;
    const ok = Boolean(answer && answer.ok);
    setAddCheck({ status: ok ? 'ok' : 'error', message: ok ? '检测通过' : answer.message, key, data: answer.data });
    const serverName = ok && answer.data && answer.data.serverName;
    if (serverName) setForm((current) => (current.name === 'Emby' ? { ...current, name: serverName } : current));
  }

  async function saveAdd() {
    const key = addKey(form);
    if (!isCurrent(addCheck, key)) {
      setAddCheck({ status: 'error', message: '请先完成登录检测', key });
      return;
    }
    const profile = newServerProfile(trim(form.url));
    profile.name = trim(form.name) || 'Emby';
    profile.username = trim(form.username);
    setAddingId(profile.id);
    const answer = await settle(
      api.loginEmby({
        serverUrl: trim(form.url),
        username: profile.username,
        password: form.password,
        serverId: profile.id,
        lineId: profile.lines[0].id,
      }),
    );
    setAddingId('');
    if (!answer || !answer.settings) {
      setAddCheck({ status: 'error', message: (answer && answer.message) || '', key });
      return;
    }
    // The native login has saved the new profile (line "主线路", now the
    // active server); the page's own name and icon go over it.
    const doc = answer.settings;
    const list = listOf(doc.servers).map((server) =>
      server.id === profile.id ? { ...server, name: profile.name, icon: profile.icon } : server,
    );
    try {
      await onSettingsChange({ ...doc, servers: list });
    } catch {
      return;
    }
    setAddOpen(false);
    setAddCheck(IDLE);
  }

  // --- icon picker ------------------------------------------------------------

  async function fetchLibrary(url, emptyOnFailure) {
    libraryRequest.current += 1;
    const request = libraryRequest.current;
    const answer = await settle(api.fetchIconLibrary({ url }));
    // Only the library chosen last fills the grid.
    if (request !== libraryRequest.current) return;
    if (answer && answer.ok && Array.isArray(answer.data)) setIcons(answer.data);
    else if (emptyOnFailure) setIcons([]);
  }

  function openPicker(id) {
    setPickerFor(id);
    setVisible(PAGE);
    if (icons.length === 0) fetchLibrary(library);
  }

  function pickLibrary(url) {
    setLibrary(url);
    setVisible(PAGE);
    fetchLibrary(url);
  }

  async function deleteLibrary(url) {
    if (libraries.length <= 1) return;
    const rest = libraries.filter((entry) => entry !== url);
    try {
      await onSettingsChange({ ...settings, iconLibraries: rest });
    } catch {
      return;
    }
    setLibrary(rest[0]);
    fetchLibrary(rest[0], true);
  }

  async function addLibrary() {
    const url = trim(newLibrary);
    if (!url) return;
    setLibrary(url);
    try {
      await onSettingsChange({ ...settings, iconLibraries: [...new Set([...libraries, url])] });
    } catch {
      return;
    }
    setLibraryRowOpen(false);
    setNewLibrary('');
    setVisible(PAGE);
    fetchLibrary(url);
  }

  function chooseIcon(icon) {
    const id = pickerFor;
    const withIcon = (server) => ({ ...server, icon: icon.url, iconUrl: icon.url });
    applyList(
      servers.map((server) => (server.id === id ? withIcon(server) : server)),
      id,
    );
    // An open edit copy takes the icon too, so saving it later keeps it.
    setEdits((current) => (current[id] ? { ...current, [id]: withIcon(current[id]) } : current));
    setPickerFor('');
  }

  // --- page -------------------------------------------------------------------

  const editStored = editing && storedOf(editing);
  const menuServer = lineMenu && storedOf(lineMenu.id);
  const drag = {
    start: setDragging,
    end: () => setDragging(''),
    drop: (draggedId, targetId) => {
      if (draggedId && draggedId !== targetId) {
        changeEdit(editing, (edit) => ({ ...edit, lines: moveLine(edit.lines, draggedId, targetId) }));
      }
    },
  };

  return withFloatingBack(
    onBack,
    <section className="standard-page page-surface servers-page">
      <div className="page-heading split-heading">
        <h1>{nav.servers}</h1>
      </div>
      <div className="server-avatar-row">
        {servers.map((server) => (
          <button
            type="button"
            key={server.id}
            className={`server-avatar${server.id === settings.activeServerId ? ' active' : ''}`}
            onClick={() => onSwitchServer(server.id)}
          >
            <span className="server-avatar-icon">
              <ServerIcon icon={server.icon} />
            </span>
            <span>{server.name || 'Emby'}</span>
          </button>
        ))}
        <button type="button" className="server-avatar add" onClick={openAdd}>
          <span className="server-avatar-icon">
            <Plus size={22} />
          </span>
          <span>{actions.addServer}</span>
        </button>
      </div>
      <div className="server-grid">
        {servers.map((server) => (
          <ServerCard
            key={server.id}
            edit={editOf(server)}
            stats={server.stats}
            active={server.id === settings.activeServerId}
            onIcon={() => openPicker(server.id)}
            onManage={() => setEditing(server.id)}
            onLineMenu={(event) => openLineMenu(event, server.id)}
          />
        ))}
      </div>
      {addOpen ? (
        <AddServerPanel
          form={form}
          check={addCheck}
          checkIsCurrent={isCurrent(addCheck, addKey(form))}
          adding={Boolean(addingId)}
          shown={addShown}
          onField={editForm}
          onToggle={() => setAddShown((shown) => !shown)}
          onTest={testAdd}
          onSave={saveAdd}
          onClose={() => setAddOpen(false)}
        />
      ) : null}
      {menuServer ? (
        <LineMenu
          menu={lineMenu}
          profile={editOf(menuServer)}
          onChoose={(lineId) => chooseLine(menuServer.id, lineId)}
          onClose={() => setLineMenu(null)}
        />
      ) : null}
      {editStored ? (
        <EditServerPanel
          p={{
            edit: editOf(editStored),
            check: checkOf(editing),
            lineMessages,
            dragging,
            drag,
            password: passwords[editing] || '',
            passwordShown: editShown === editing,
            hasToken: Boolean(editStored.accessToken),
            armed: armed === editing,
            saving,
            canSave: canSave(editStored, editOf(editStored), passwords[editing] || '', checks[editing]),
            onClose: closeEdit,
            onIcon: () => openPicker(editing),
            onLine: (lineId, key, value) => changeLine(editing, lineId, key, value),
            onTestLine: (line) => testLine(editing, line),
            onDeleteLine: (lineId) => deleteLine(editing, lineId),
            onAddLine: () => changeEdit(editing, addLine),
            onProfile: (key, value) => changeEdit(editing, (edit) => ({ ...edit, [key]: value })),
            onPassword: (value) => {
              setPasswords((current) => ({ ...current, [editing]: value }));
              setCheck(editing, IDLE);
            },
            onTogglePassword: () => setEditShown((shown) => (shown === editing ? '' : editing)),
            onDelete: () => deleteServer(editing),
            onLineMenu: (event) => openLineMenu(event, editing),
            onVerify: () => verify(editing),
            onSave: () => saveServer(editing),
          }}
        />
      ) : null}
      {pickerFor ? (
        <IconPicker
          shown={filterIcons(icons, search)}
          p={{
            libraries,
            library,
            visible,
            search,
            addOpen: libraryRowOpen,
            newLibrary,
            onClose: () => setPickerFor(''),
            onToggleAdd: () => setLibraryRowOpen((open) => !open),
            onNewLibrary: setNewLibrary,
            onAddLibrary: addLibrary,
            onLibrary: pickLibrary,
            onDeleteLibrary: deleteLibrary,
            onSearch: setSearch,
            onChoose: chooseIcon,
            onMore: () => setVisible((count) => count + PAGE),
          }}
        />
      ) : null}
    </section>,
    true,
  );
}
