#pragma once

// Turning the media item the page chose into playable media of its own
// server: the item read again with its media sources and playback
// information, the chosen version, the season's episodes, the stored skip
// markers and the title-logo bitmap the standalone overlay draws.
//
// Every operation that talks to a media server takes the ServerConfig of
// the server that holds the media (config_for_media_payload).
//
// Threads: blocking network and file work; call from runtime workers. No
// lock of PlayerState is taken here.

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "core/json_util.h"
#include "media/server_config.h"
#include "platform/result.h"

namespace tavrin {

// The bitmap box a title logo is fitted into.
inline constexpr int kTitleLogoMaxWidth = 420;
inline constexpr int kTitleLogoMaxHeight = 96;

// The prepared MediaItem: playUrl, mediaSourceId, playSessionId and
// selectedResource all describe the chosen media source.
Result<Json> hydrate_playable_media(const ServerConfig& config, const Json& page_media,
                                    std::string_view media_source_id);

// {series item, episode list}: the page's values, or the season fetched
// when the page sent no episodes for an episode. Never fails.
std::pair<Json, Json> player_episode_payload(const ServerConfig& config, const Json& media, const Json& page_series,
                                             const Json& page_episodes);

// Writes the title logo of payload's media (else its parentMedia) as a raw
// straight-alpha BGRA bitmap and records it as media.titleLogoOverlay.
Result<void> prepare_title_logo_overlay(const ServerConfig& config, Json& payload);

// The page's player settings with skipMarkers replaced by the map of the
// stored settings (the command's one read of them).
Json player_settings_with_stored_markers(const Json& page_settings, const Json& settings);

// Pure parts, exposed for tests.
// The fitted size of a width x height logo.
std::pair<int, int> title_logo_fit(int width, int height);
// The file name id: the media id with every character outside A-Z, a-z,
// 0-9, "-" and "_" replaced by "_"; "logo" when the id is not text.
std::string title_logo_file_id(const Json& media_id);
// Decodes image bytes and fits them: straight-alpha BGRA rows, top first.
struct LogoBitmap {
    int width = 0;
    int height = 0;
    std::string pixels;  // width * height * 4 bytes
};
Result<LogoBitmap> decode_title_logo(std::string_view image_bytes);

}  // namespace tavrin
