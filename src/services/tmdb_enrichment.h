#pragma once

// TMDB content for the pages: the trend list of the home page and the
// backdrops and title logos added to media items. Failures of single
// requests never fail an enrichment; they leave the field as it was.
//
// All functions block their calling thread (a runtime worker) and run
// their per-item requests side by side.

#include <vector>

#include "core/json_util.h"
#include "platform/result.h"

namespace tavrin {

// One element of a TMDB list reply as a record in the shape of a media
// item (a `TmdbTrendItem`). Never fails: missing fields take the defaults.
Json media_from_tmdb_trending(const Json& result, std::string_view media_type);

// Daily trending movies and shows (popular lists as fall-back): at most 20
// movies, then at most 20 shows, in TMDB's order.
Result<std::vector<Json>> get_tmdb_trend_items(const Json& settings);

// Replaces `backdrops` and `backdrop` of a movie or show item with TMDB's
// best backdrops; anything that fails leaves the item unchanged.
Json enrich_media_with_tmdb_images(const Json& settings, Json item);
std::vector<Json> enrich_media_list_with_tmdb_images(const Json& settings, std::vector<Json> items);

// Command bodies; each answers a response envelope.
Json enrich_tmdb_images_command(const Json& payload);
Json enrich_tmdb_trend_assets_command(const Json& payload);
Json get_art_images_command(const Json& payload);
Json check_tmdb_connection_command(const Json& payload);

}  // namespace tavrin
