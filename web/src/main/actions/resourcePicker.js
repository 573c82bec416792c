// The resource picker of the detail page and of the home hero: the
// versions of a title over every server, else the detail's own.
import * as api from '../../api/commands.js';
import { uiTexts } from '../../texts.js';
import { selectActiveServer } from '../mainState.js';
import { errorText, isOk, nonEmptyList } from '../loaderSupport.js';
import { openDetail } from './detail.js';
import { errorToast } from './toast.js';

// The picker tells a lookup still under way from one that ended without
// versions; only the newest lookup marks the end.
function beginLookup(s) {
  s.candidateLookup += 1;
  s.set({ resourceCandidates: [], pickerOpen: true, resourceLookupDone: false });
  return s.candidateLookup;
}

function endLookup(s, lookup) {
  if (lookup === s.candidateLookup) s.set({ resourceLookupDone: true });
}

async function fetchCandidates(media) {
  try {
    return await api.getAggregatedResourceCandidates({ media });
  } catch (error) {
    return { ok: false, message: errorText(error) };
  }
}

async function lookUpCandidates(s, media) {
  const answer = await fetchCandidates(media);
  if (isOk(answer) && nonEmptyList(answer.data)) {
    s.set({ resourceCandidates: answer.data });
    return;
  }
  const { detail } = s.get();
  if (detail && nonEmptyList(detail.resources)) {
    const { settings } = s.refs;
    const target = media && media.mediaType === 'episode' ? media : detail.media;
    const active = selectActiveServer(settings);
    const candidates = detail.resources.map((resource) => ({
      id: `${target.id}::${resource.resourceId}`,
      serverId: resource.sourceServerId || settings.activeServerId || 'current',
      serverName: resource.sourceServerName || (active && active.name) || resource.serverName || uiTexts.common.server,
      serverIcon: resource.sourceServerIcon || (active ? active.icon : ''),
      media: target,
      resource,
    }));
    s.set({ resourceCandidates: candidates });
    return;
  }
  errorToast(s, (answer && answer.message) || uiTexts.common.sourceUnavailable);
}

export async function openResourcePicker(s, media) {
  const lookup = beginLookup(s);
  try {
    await lookUpCandidates(s, media);
  } finally {
    endLookup(s, lookup);
  }
}

export async function openHeroResourcePicker(s, media) {
  await openDetail(s, media, '', '', 'home', 0);
  const lookup = beginLookup(s);
  const answer = await fetchCandidates(media);
  if (isOk(answer) && nonEmptyList(answer.data)) s.set({ resourceCandidates: answer.data });
  else errorToast(s, (answer && answer.message) || uiTexts.common.sourceUnavailable);
  endLookup(s, lookup);
}

export const closeResourcePicker = (s) => s.set({ pickerOpen: false });
export const selectResource = (s, resourceId) => s.set({ selectedResourceId: resourceId });
