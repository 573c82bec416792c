// Expansion of the user's danmaku URL template for the playing title.
//
// A template either names its values with placeholders ("{title}",
// "{episodeId}", ...) or is a plain address (a comment file, an API root);
// the plain address gets the same values as query parameters instead, so a
// comment service can still tell which title is playing.

// Placeholder keys in the order their query parameters are appended.
export const DANMAKU_TEMPLATE_KEYS = [
  'id',
  'embyId',
  'episodeId',
  'seriesId',
  'parentId',
  'mediaType',
  'title',
  'seriesTitle',
  'season',
  'episode',
  'duration',
];

const PLACEHOLDER_LIKE = /\{[A-Za-z]+\}/;

function text(value) {
  if (value === undefined || value === null) return '';
  return String(value);
}

function positiveNumberText(value) {
  const number = Number(value);
  return Number.isFinite(number) && number !== 0 ? String(value) : '';
}

// The value of every placeholder key for a media item and the polled
// duration in seconds.
export function danmakuTemplateValues(media, durationSeconds) {
  const item = media && typeof media === 'object' ? media : {};
  const duration = Number(durationSeconds);
  return {
    id: text(item.id),
    embyId: text(item.embyId) || text(item.id),
    episodeId: item.mediaType === 'episode' ? text(item.id) : '',
    seriesId: text(item.seriesId),
    parentId: text(item.parentId),
    mediaType: text(item.mediaType),
    title: text(item.title),
    seriesTitle: text(item.seriesTitle),
    season: positiveNumberText(item.seasonNumber),
    episode: positiveNumberText(item.episodeNumber),
    duration: String(Number.isFinite(duration) && duration > 0 ? Math.floor(duration) : 0),
  };
}

// Throws when a plain address does not parse as a URL; the loader shows the
// error's text.
export function expandDanmakuUrl(template, media, durationSeconds) {
  const values = danmakuTemplateValues(media, durationSeconds);
  const trimmed = text(template).trim();
  if (PLACEHOLDER_LIKE.test(trimmed)) {
    let expanded = trimmed;
    for (const key of DANMAKU_TEMPLATE_KEYS) {
      expanded = expanded.split(`{${key}}`).join(encodeURIComponent(values[key]));
    }
    return expanded;
  }
  const url = new URL(trimmed);
  for (const key of DANMAKU_TEMPLATE_KEYS) {
    if (values[key] !== '' && !url.searchParams.has(key)) url.searchParams.append(key, values[key]);
  }
  return url.toString();
}
