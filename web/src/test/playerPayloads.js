// Titles and player payloads as the host hands them to the player window:
// a season of episodes of the series "show" on server srv-2, 25 minutes
// each, with a resource and player settings of their own.

export const episodeOf = (n, over = {}) => ({
  id: `ep${n}`,
  embyId: `ep${n}`,
  mediaType: 'episode',
  title: `Episode ${n}`,
  episodeTitle: `Episode ${n}`,
  seriesId: 'show',
  seriesTitle: 'Show',
  seasonNumber: 1,
  episodeNumber: n,
  mediaSourceId: `src${n}`,
  playSessionId: `play${n}`,
  sourceServerId: 'srv-2',
  progress: 0,
  progressTicks: 0,
  duration: 15_000_000_000,
  ...over,
});

export function payloadOf({
  media = episodeOf(1),
  episodes = [episodeOf(1), episodeOf(2), episodeOf(3)],
  settings = {},
} = {}) {
  return {
    media,
    parentMedia: { id: 'show', title: 'Show', titleLogo: '' },
    episodes,
    resource: { resolution: '1080p', audioCodec: 'AAC' },
    playerSettings: { skipMarkers: {}, showResourceTags: true, audioEnhancementMode: 'off', ...settings },
  };
}

// A payload whose season has the skip-marker entry given.
export const markedPayload = (entry, over = {}) =>
  payloadOf({ settings: { skipMarkers: { 'series:show:season:1': entry } }, ...over });
