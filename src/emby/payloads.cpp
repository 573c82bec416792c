/*
 * Turns command payloads into typed structs through from_json overloads, which the JSON library
 * calls for payload.get<T>(). Blank text, default values and some number ranges are settled here,
 * so the commands can work with the fields directly. Page sizes are the exception: their bounds
 * differ between commands and are applied there.
 */
#include "emby/payloads.h"

#include <algorithm>

namespace tavrin {
namespace {

// The first of the keys whose trimmed text is not blank, trimmed.
std::string first_trimmed(const Json& payload, const char* key, const char* fallback_key) {
    // With "  " under the first key and " 42 " under the second the result is "42". When both are
    // blank it is an empty string, not an error.
    std::string text = trim(value_str(payload, key));
    return text.empty() ? trim(value_str(payload, fallback_key)) : text;
}

ListWindow list_window(const Json& payload) {
    ListWindow window;
    window.start = value_i64(payload, "startIndex").value_or(0);
    // A negative start becomes 0, so -5 asks for the first page.
    if (window.start < 1) window.start = 0;
    // The limit is not bounded here, only given a default; the library and search commands each
    // clamp it to their own range.
    window.limit = value_i64(payload, "limit").value_or(120);
    return window;
}

}  // namespace

void from_json(const Json& payload, FavoritePayload& read) {
    // The server choice is read from the same object, so its keys sit beside the item's.
    read.server = payload.get<ServerChoice>();
    read.item_id = value_str(payload, "itemId");
    read.favorite = value_bool(payload, "favorite");
}

void from_json(const Json& payload, PlayedStatePayload& read) {
    read.server = payload.get<ServerChoice>();
    // An item named by playedToItemId takes precedence over itemId, which counts only when the
    // first is blank.
    read.item_id = first_trimmed(payload, "playedToItemId", "itemId");
    read.played = value_bool(payload, "played");
}

void from_json(const Json& payload, ItemPayload& read) {
    read.server = payload.get<ServerChoice>();
    read.item_id = value_str(payload, "itemId");
}

void from_json(const Json& payload, PlaybackReportPayload& read) {
    read.server = payload.get<ServerChoice>();
    read.item_id = first_trimmed(payload, "itemId", "embyId");
    read.kind = value_str(payload, "kind");
    // A missing or negative position is reported as 0.
    read.position_ticks = std::max<int64_t>(value_i64(payload, "positionTicks").value_or(0), 0);
    read.is_paused = value_bool(payload, "isPaused");
    read.media_source_id = value_str(payload, "mediaSourceId");
    read.play_session_id = value_str(payload, "playSessionId");
    // Cleared first, so a struct that is filled again does not keep an old volume. Unset means
    // that no volume was given, which differs from 0; a given 150 becomes 100 and -3 becomes 0.
    read.volume_level.reset();
    if (auto volume = value_i64(payload, "volumeLevel")) read.volume_level = std::clamp<int64_t>(*volume, 0, 100);
}

void from_json(const Json& payload, DetailPayload& read) {
    read.server = payload.get<ServerChoice>();
    read.id = value_str(payload, "id");
    // Trimmed, so a season of blanks counts as none; the other two ids are taken as they come.
    read.season_id = trim(value_str(payload, "seasonId"));
    read.episode_id = value_str(payload, "episodeId");
}

void from_json(const Json& payload, NewPlaylistPayload& read) {
    read.name = trim(value_str(payload, "name"));
    // A missing or blank name gets this default, so the name is not empty after reading.
    if (read.name.empty()) read.name = "New Playlist";
}

void from_json(const Json& payload, PlaylistAddPayload& read) {
    read.playlist_id = value_str(payload, "playlistId");
    // Emptied first because the loop only appends. Entries that are not strings are dropped
    // without an error: "7", 8, "9" gives "7" and "9".
    read.item_ids.clear();
    for (const Json& id : value_array(payload, "itemIds"))
        if (id.is_string()) read.item_ids.push_back(id.get<std::string>());
}

void from_json(const Json& payload, LibraryItemsPayload& read) {
    read.parent_id = value_str(payload, "parentId");
    read.window = list_window(payload);
    read.item_types = trim(value_str(payload, "includeItemTypes"));
    // Without a type filter the listing covers films and series, the same types the search asks
    // for.
    if (read.item_types.empty()) read.item_types = "Movie,Series";
}

void from_json(const Json& payload, SearchPayload& read) {
    // The trim matters to search_emby, which skips the request only when the query is exactly
    // empty.
    read.query = trim(value_str(payload, "query"));
    read.window = list_window(payload);
}

void from_json(const Json& payload, ServerStatsPayload& read) { read.server_id = value_str(payload, "serverId"); }

}  // namespace tavrin
