// Skip markers: the intro and outro times the user sets per series season
// (or per film), stored under skipMarkers in the settings, and the rules
// that use them while a title plays.

export function skipMarkerKey(media, parentMedia) {
  if (!media) return '';
  if (media.mediaType === 'episode') {
    const series = media.seriesId || (parentMedia && parentMedia.id) || media.parentId || media.id;
    return `series:${series}:season:${media.seasonNumber || 1}`;
  }
  return `media:${media.id}`;
}

const isNumber = (value) => typeof value === 'number' && Number.isFinite(value);

export function effectiveIntro(entry) {
  return entry && isNumber(entry.intro) ? entry.intro : null;
}

export function effectiveOutro(entry, duration) {
  if (!entry) return null;
  if (isNumber(entry.outroFromEnd) && duration > 0) return Math.max(0, duration - entry.outroFromEnd);
  if (isNumber(entry.outro)) return entry.outro;
  return null;
}

const hasTimes = (entry) => isNumber(entry.intro) || isNumber(entry.outro) || isNumber(entry.outroFromEnd);

// The marker map after setting (seconds a number) or clearing (null) one
// kind of marker of key.
export function withSkipMarker(markers, key, kind, seconds, duration, now = new Date()) {
  const map = { ...(markers || {}) };
  const entry = { ...(map[key] || {}), updatedAt: now.toISOString() };
  if (kind === 'intro') {
    if (isNumber(seconds)) entry.intro = Math.min(Math.max(seconds, 0), duration > 0 ? duration : seconds);
    else delete entry.intro;
  } else if (isNumber(seconds) && duration > 0) {
    entry.outroFromEnd = Math.min(Math.max(duration - seconds, 0), duration);
    delete entry.outro;
  } else {
    delete entry.outroFromEnd;
    delete entry.outro;
  }
  if (hasTimes(entry)) map[key] = entry;
  else delete map[key];
  return map;
}

export function withoutSkipMarkers(markers, key) {
  const map = { ...(markers || {}) };
  delete map[key];
  return map;
}

// What the automatic rules do at this status: {kind: 'intro', to, key},
// {kind: 'outro', key} or null. used holds the keys already acted on.
export function skipAction({ media, markerKey, entry, status, used }) {
  if (!media || !media.id || !markerKey || status.pause || !(status.duration > 0)) return null;
  const intro = effectiveIntro(entry);
  const introKey = `${markerKey}:intro:${media.id}`;
  if (intro !== null && intro > 2 && status.time > 0.6 && status.time < intro - 0.25 && !used.has(introKey)) {
    return { kind: 'intro', to: intro, key: introKey };
  }
  const outro = effectiveOutro(entry, status.duration);
  const outroKey = `${markerKey}:outro:${media.id}`;
  if (outro !== null && outro > 0 && status.time >= outro && !used.has(outroKey)) {
    return { kind: 'outro', key: outroKey };
  }
  return null;
}
