// Text forms the player shows: clock times, typed marker times, titles,
// the episode line and playback rates.
import { pageTexts } from '../texts.js';

export function formatClock(seconds) {
  const total = Math.max(0, Math.floor(Number(seconds) || 0));
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  const ss = String(s).padStart(2, '0');
  if (h > 0) return `${h}:${String(m).padStart(2, '0')}:${ss}`;
  return `${m}:${ss}`;
}

// A typed time: "90", "12.5", "1:15" or "1:02:03". Anything else is null.
export function parseTimeInput(text) {
  const trimmed = String(text ?? '').trim();
  if (trimmed === '') return null;
  if (/^-?\d+(\.\d+)?$/.test(trimmed)) return Math.max(0, Number(trimmed));
  const parts = trimmed.split(':');
  if (parts.length < 2 || parts.length > 3) return null;
  const numbers = parts.map((part) => (/^\d+(\.\d+)?$/.test(part.trim()) ? Number(part) : NaN));
  if (numbers.some((n) => !Number.isFinite(n) || n < 0)) return null;
  if (numbers.length === 2) return numbers[0] * 60 + numbers[1];
  return numbers[0] * 3600 + numbers[1] * 60 + numbers[2];
}

export function playerTitle(media) {
  return (media && (media.seriesTitle || media.title)) || pageTexts.window.brand;
}

export function playerTitleLogo(media, parentMedia) {
  if (!media) return (parentMedia && parentMedia.titleLogo) || '';
  const parentLogo = (parentMedia && parentMedia.titleLogo) || '';
  if (media.mediaType === 'episode') {
    const parentId = parentMedia && parentMedia.id;
    if (parentId && (parentId === media.seriesId || parentId === media.parentId) && parentLogo) return parentLogo;
    return media.titleLogo || '';
  }
  return media.titleLogo || parentLogo;
}

export function episodeLine(media) {
  if (!media || media.mediaType !== 'episode') return '';
  const season = media.seasonNumber || 1;
  const episode = media.episodeNumber || 1;
  return `S${season}E${episode} - ${media.episodeTitle || media.title || ''}`;
}

// Two decimals without a trailing ".00": 1.25 -> "1.25x", 2 -> "2x".
export function rateText(rate) {
  return `${(Number(rate) || 0).toFixed(2).replace(/\.00$/, '')}x`;
}
