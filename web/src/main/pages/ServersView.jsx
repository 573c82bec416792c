import { useEffect, useMemo, useRef, useState } from 'react';
import Plus from 'lucide-react/dist/esm/icons/plus.js';
import { pageTexts, uiTexts } from '../../texts.js';
import { withFloatingBack } from '../components/FloatingBack.jsx';
import ServerIcon from '../components/ServerIcon.jsx';
import { popupPosition } from '../helpers.js';
import { useMainActions, useMainState } from '../MainStore.jsx';
import AddServerForm from './servers/AddServerForm.jsx';
import IconLibrary from './servers/IconLibrary.jsx';
import LineMenu from './servers/LineMenu.jsx';
import ServerCard from './servers/ServerCard.jsx';
import ServerEditForm from './servers/ServerEditForm.jsx';
import { createProbeRunner } from './servers/probeRules.js';
import { saveServerList } from './servers/serverSaves.js';
import { listOf } from './servers/serverRules.js';

// The servers page. Shown when view "servers": the server list with its
// line menu; the edit form, the add form and the icon library are parts
// with their own state (servers/). Saves go through the actions'
// applySettingsChange (only the server keys that changed); the probes'
// answers are adopted without writing them again.

const { nav, actions: actionTexts } = uiTexts;
const selectSettings = (state) => state.settings;

export default function ServersView() {
  const settings = useMainState(selectSettings);
  const actions = useMainActions();
  const servers = useMemo(() => listOf(settings.servers), [settings.servers]);
  // The edit copies by server id: the form edits them, the cards and the
  // line menu show them.
  const [edits, setEdits] = useState({});
  const [editing, setEditing] = useState('');
  const [lineMenu, setLineMenu] = useState(null);
  const addForm = useRef(null);
  const iconLibrary = useRef(null);

  // Probes run when the list changes, not on every render.
  const [probeServers] = useState(createProbeRunner);
  useEffect(() => {
    probeServers(servers, actions.probeServer, actions.adoptSettings);
  }, [servers, probeServers, actions]);

  const storedOf = (id) => servers.find((server) => server.id === id);
  const editOf = (server) => edits[server.id] || server;
  const openIcons = (id) => iconLibrary.current.open(id);

  function openLineMenu(event, id) {
    event.preventDefault();
    event.stopPropagation();
    setLineMenu({ id, ...popupPosition(event.currentTarget.getBoundingClientRect(), 190) });
  }

  function chooseLine(id, lineId) {
    setLineMenu(null);
    if (id === settings.activeServerId) actions.switchServer(id, lineId);
    else {
      saveServerList(
        actions,
        settings,
        servers.map((server) => (server.id === id ? { ...server, activeLineId: lineId } : server)),
      );
    }
  }

  function chooseIcon(id, icon) {
    const withIcon = (server) => ({ ...server, icon: icon.url, iconUrl: icon.url });
    saveServerList(
      actions,
      settings,
      servers.map((server) => (server.id === id ? withIcon(server) : server)),
      id,
    );
    // An open edit copy takes the icon too, so saving it later keeps it.
    setEdits((current) => (current[id] ? { ...current, [id]: withIcon(current[id]) } : current));
  }

  const menuServer = lineMenu && storedOf(lineMenu.id);

  return withFloatingBack(
    actions.backHome,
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
            onClick={() => actions.switchServer(server.id)}
          >
            <span className="server-avatar-icon">
              <ServerIcon icon={server.icon} />
            </span>
            <span>{server.name || pageTexts.servers.defaultName}</span>
          </button>
        ))}
        <button type="button" className="server-avatar add" onClick={() => addForm.current.open()}>
          <span className="server-avatar-icon">
            <Plus size={22} />
          </span>
          <span>{actionTexts.addServer}</span>
        </button>
      </div>
      <div className="server-grid">
        {servers.map((server) => (
          <ServerCard
            key={server.id}
            edit={editOf(server)}
            stats={server.stats}
            active={server.id === settings.activeServerId}
            onIcon={() => openIcons(server.id)}
            onManage={() => setEditing(server.id)}
            onLineMenu={(event) => openLineMenu(event, server.id)}
          />
        ))}
      </div>
      <AddServerForm ref={addForm} />
      {menuServer ? (
        <LineMenu
          menu={lineMenu}
          profile={editOf(menuServer)}
          onChoose={(lineId) => chooseLine(menuServer.id, lineId)}
          onClose={() => setLineMenu(null)}
        />
      ) : null}
      <ServerEditForm
        settings={settings}
        servers={servers}
        editing={editing}
        edits={edits}
        setEdits={setEdits}
        onClose={() => setEditing('')}
        onIcon={openIcons}
        onLineMenu={openLineMenu}
      />
      <IconLibrary ref={iconLibrary} settings={settings} onChoose={chooseIcon} />
    </section>,
    true,
  );
}
