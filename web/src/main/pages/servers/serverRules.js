// The servers page's rules as plain functions: new profiles, line naming
// and ordering, the verification keys, when a server needs a login or can
// be saved, the icon filter and library labels, and the document a new
// server list makes.
import { DEFAULT_ICON_LIBRARY, pageTexts, uiTexts } from '../../../texts.js';

const stamp = () => Date.now().toString(36);
const trimmed = (value) => String(value ?? '').trim();
export const listOf = (value) => (Array.isArray(value) ? value : []);

export function newServerProfile(url) {
  const time = stamp();
  const lineId = `line-${time}`;
  return {
    id: `server-${time}`,
    name: pageTexts.servers.defaultName,
    icon: 'tavmark',
    username: '',
    userId: '',
    accessToken: '',
    activeLineId: lineId,
    lines: [{ id: lineId, name: uiTexts.actions.primaryLine, url }],
    stats: { online: false, libraries: 0, movieCount: 0, seriesCount: 0, episodeCount: 0 },
  };
}

// The default library lives on a raw-file host of a code-hosting service;
// its addresses read owner/repository/..., so the repository names it.
const DEFAULT_DOMAIN = new URL(DEFAULT_ICON_LIBRARY).hostname.split('.').slice(-2).join('.');

export function iconLibraryLabel(address) {
  const text = String(address ?? '');
  let url;
  try {
    url = new URL(text);
  } catch {
    return text.replace(/^https?:\/\//, '').slice(0, 34);
  }
  const parts = url.pathname.split('/').filter(Boolean);
  if (url.hostname.includes(DEFAULT_DOMAIN)) return parts[1] || parts[0] || url.hostname;
  const last = parts.length ? parts[parts.length - 1].replace(/\.json$/i, '') : '';
  return last || url.hostname;
}

export function activeLineOf(profile) {
  const lines = listOf(profile && profile.lines);
  return lines.find((line) => line.id === profile.activeLineId) || lines[0] || null;
}

export const lineComplete = (line) => Boolean(trimmed(line.name) && trimmed(line.url));

// The line-name prefix and one more than the largest number ending a line
// name (at least 1).
export function nextLineName(lines) {
  const numbers = listOf(lines).map((line) => Number((/(\d+)$/.exec(String(line.name ?? '')) || [])[1] || 0));
  return `${pageTexts.servers.lineNamePrefix}${Math.max(1, ...numbers) + 1}`;
}

// The dragged line taken out and put at the index the target had before.
export function moveLine(lines, draggedId, targetId) {
  const from = lines.findIndex((line) => line.id === draggedId);
  const to = lines.findIndex((line) => line.id === targetId);
  if (from < 0 || to < 0 || from === to) return lines;
  const next = lines.slice();
  const [moved] = next.splice(from, 1);
  next.splice(to, 0, moved);
  return next;
}

// Removing a line; a refusal answers the message for the line's row.
export function removeLine(profile, lineId) {
  const lines = listOf(profile.lines);
  const line = lines.find((item) => item.id === lineId);
  if (!line || lines.length < 2) return { profile };
  if (lineComplete(line) && lines.some((item) => item.id !== lineId && !lineComplete(item))) {
    return { profile, refusal: pageTexts.servers.fillOtherLinesFirst };
  }
  const rest = lines.filter((item) => item.id !== lineId);
  const activeLineId =
    profile.activeLineId === lineId || !rest.some((item) => item.id === profile.activeLineId)
      ? rest[0].id
      : profile.activeLineId;
  return { profile: { ...profile, lines: rest, activeLineId } };
}

export function addLine(profile) {
  const line = { id: `line-${stamp()}`, name: nextLineName(profile.lines), url: '' };
  return { ...profile, lines: [...listOf(profile.lines), line], activeLineId: line.id };
}

export function verificationKey(profile, password) {
  const line = activeLineOf(profile) || {};
  return [trimmed(profile.username), line.id || '', trimmed(line.url), password || ''].join('\n');
}

export const addKey = (form) => [trimmed(form.url), trimmed(form.username), form.password || ''].join('\n');

export function profileDiffers(edit, stored) {
  const a = listOf(edit.lines);
  const b = listOf(stored.lines);
  return (
    trimmed(edit.username) !== trimmed(stored.username) ||
    edit.activeLineId !== stored.activeLineId ||
    a.length !== b.length ||
    a.some((line, i) => line.id !== b[i].id || line.name !== b[i].name || line.url !== b[i].url)
  );
}

export const needsLogin = (stored, edit, password) =>
  !stored.accessToken || Boolean(password) || profileDiffers(edit, stored);

export function canSave(stored, edit, password, check) {
  const line = activeLineOf(edit);
  if (!trimmed(edit.username) || !line || !trimmed(line.url) || !listOf(edit.lines).every(lineComplete)) return false;
  if (!needsLogin(stored, edit, password)) return true;
  return Boolean(check && check.status === 'ok' && check.key === verificationKey(edit, password));
}

export function filterIcons(icons, search) {
  const needle = trimmed(search).toLowerCase();
  if (!needle) return icons;
  return icons.filter((icon) =>
    ['name', 'id', 'url'].some((key) =>
      String(icon[key] ?? '')
        .toLowerCase()
        .includes(needle),
    ),
  );
}

export function sessionOf(server) {
  const line = (server && activeLineOf(server)) || {};
  return {
    embyServerUrl: line.url || '',
    embyUsername: (server && server.username) || '',
    embyUserId: (server && server.userId) || '',
    embyAccessToken: (server && server.accessToken) || '',
  };
}

// The settings copy with a new server list, the given server active (empty
// when it is not in the list) and its session keys.
export function withServerList(settings, list, activeId = settings.activeServerId) {
  const active = list.find((server) => server.id === activeId);
  return { ...settings, servers: list, activeServerId: active ? active.id : '', ...sessionOf(active) };
}

// The profile saved after a verified login: the verification's account
// over the edit copy, stamped with the login time.
export function loggedInProfile(edit, stored, data) {
  const answer = data || {};
  return {
    ...edit,
    name: edit.name || answer.serverName || stored.name || pageTexts.servers.defaultName,
    username: answer.username || edit.username,
    userId: answer.userId || stored.userId,
    accessToken: answer.accessToken || stored.accessToken,
    activeLineId: (activeLineOf(edit) || {}).id,
    lines: edit.lines,
    lastLoginAt: new Date().toISOString(),
  };
}
