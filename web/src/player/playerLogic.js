// The player page's arithmetic: the status it shows without mpv, the seek
// bar, buffer segments, marker nodes, resource tags, resume, reports and
// the episode pages. Plain functions, so the tables test them directly.

export const EPISODE_PAGE_SIZE = 24;
export const TICKS_PER_SECOND = 10_000_000;

export const defaultPlayerState = Object.freeze({
  pause: false,
  time: 0,
  duration: 0,
  volume: 80,
  aid: '',
  sid: '',
  speed: '0 KB/s',
  playbackRate: 1,
  bufferPercent: 0,
  bufferRanges: Object.freeze([]),
  videoParams: Object.freeze({}),
  videoOutParams: Object.freeze({}),
  hdrOutputActive: false,
  subtitleScale: 1,
  subtitlePos: 100,
  subtitleDelay: 0,
  tracks: Object.freeze([]),
  pausedForCache: false,
  // Set by the host once mpv has gone by itself: 'end-of-file' or 'failed'.
  ended: null,
});

const clamp = (value, low, high) => Math.min(high, Math.max(low, value));

export function toTicks(seconds) {
  return Math.max(0, Math.floor((Number(seconds) || 0) * TICKS_PER_SECOND));
}

// Percent of the bar under a pointer at clientX.
export function pointerPercent(clientX, rect) {
  if (!rect || !(rect.width > 0)) return 0;
  return clamp(((clientX - rect.left) / rect.width) * 100, 0, 100);
}

export function playedPercent(status) {
  if (!(status.duration > 0)) return 0;
  return clamp((status.time / status.duration) * 100, 0, 100);
}

export function bufferSegments(status) {
  const d = status.duration;
  if (!(d > 0)) return [];
  const ranges = Array.isArray(status.bufferRanges) ? status.bufferRanges : [];
  if (ranges.length > 0) {
    return ranges
      .map((range) => ({
        start: clamp((range.start / d) * 100, 0, 100),
        width: clamp(((range.end - range.start) / d) * 100, 0, 100),
      }))
      .filter((segment) => segment.width > 0.05);
  }
  if (status.bufferPercent) {
    return [{ start: 0, width: Math.min(100, Math.max(playedPercent(status), status.bufferPercent)) }];
  }
  return [];
}

export function videoReady(status) {
  return status.duration > 0 || (Array.isArray(status.tracks) && status.tracks.length > 0) || status.time > 0;
}

const HDR_PATTERN = /hdr|dolby|dv|hlg/i;

export function resourceTags(resource, hdrOutputActive, switching) {
  if (!resource) return [];
  const tags = [];
  if (resource.resolution) tags.push({ label: String(resource.resolution), tone: 'normal' });
  const rangeFields = [resource.dynamicRange, resource.videoRangeType, resource.videoProfile].filter(Boolean);
  if (HDR_PATTERN.test(rangeFields.join(' '))) {
    tags.push({ label: String(rangeFields[0] || 'HDR'), tone: hdrOutputActive && !switching ? 'active' : 'inactive' });
  }
  for (const field of ['audioCodec', 'bitrate', 'frameRate']) {
    if (resource[field]) tags.push({ label: String(resource[field]), tone: 'normal' });
  }
  return tags;
}

// The saved fraction to resume at, or null when playback starts where mpv
// starts it.
export function resumeFraction(media) {
  if (!media) return null;
  const fraction =
    media.progressTicks && media.duration ? media.progressTicks / media.duration : Number(media.progress) || 0;
  return fraction > 0.01 && fraction < 0.96 ? fraction : null;
}

// The argument of report_playback. sourceServerId lets the host report to
// the server the title came from rather than the active one.
export function playbackReport(kind, media, status, positionSeconds) {
  const position =
    kind === 'start' && media.progressTicks ? Math.max(0, Math.floor(media.progressTicks)) : toTicks(positionSeconds);
  return {
    kind,
    itemId: media.id,
    embyId: media.embyId,
    mediaSourceId: media.mediaSourceId,
    playSessionId: media.playSessionId,
    sourceServerId: media.sourceServerId || '',
    positionTicks: position,
    isPaused: Boolean(status.pause),
    volumeLevel: Math.round(Number(status.volume) || 0),
  };
}

// mpv's own bottom margin of subtitles, in its scaled pixels (the window's
// height counts as 720 of them).
export const SUBTITLE_MARGIN_Y = 22;

// The bottom margin that keeps mpv's subtitles above the bottom bar
// (barHeight CSS pixels high, at the foot of a window viewportHeight high)
// with a little room; mpv's own margin when there is no bar to clear.
export function subtitleMarginAbove(barHeight, viewportHeight) {
  if (!(barHeight > 0) || !(viewportHeight > 0)) return SUBTITLE_MARGIN_Y;
  return clamp(Math.ceil(((barHeight + 8) * 720) / viewportHeight), SUBTITLE_MARGIN_Y, 600);
}

export function episodeIndex(episodes, media) {
  if (!media || !Array.isArray(episodes)) return -1;
  return episodes.findIndex((episode) => episode && episode.id === media.id);
}

export function nextEpisode(episodes, media) {
  const index = episodeIndex(episodes, media);
  return index >= 0 && index < episodes.length - 1 ? episodes[index + 1] : null;
}

export function episodePageCount(count) {
  return Math.max(1, Math.ceil(count / EPISODE_PAGE_SIZE));
}

// The episodes on the shown page, each with its number text.
export function episodePage(episodes, pageIndex) {
  const list = Array.isArray(episodes) ? episodes : [];
  const shown = Math.min(pageIndex, episodePageCount(list.length) - 1);
  const start = shown * EPISODE_PAGE_SIZE;
  return {
    shown,
    entries: list.slice(start, start + EPISODE_PAGE_SIZE).map((episode, offset) => ({
      episode,
      number: String(episode.episodeNumber || start + offset + 1).padStart(2, '0'),
    })),
  };
}
