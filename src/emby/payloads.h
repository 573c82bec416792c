#pragma once

// The payloads of the listing, item and playlist page commands, each read once
// where its call comes in (emby_command_rows) and handed to the body
// already read. None of them refuses a call: a missing field, or one of
// another JSON type, reads as its default (value_str's rules), as the
// page has always been answered. Texts are kept as sent unless a field
// says it is trimmed.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json_util.h"
#include "emby/profiles.h"

namespace tavrin {

// set_favorite.
struct FavoritePayload {
    FavoritePayload() = default;

    ServerChoice server;
    std::string item_id;    // itemId
    bool favorite = false;  // only a JSON true sets it
};

// set_played_state.
struct PlayedStatePayload {
    PlayedStatePayload() = default;

    ServerChoice server;
    // The trimmed playedToItemId, else the trimmed itemId; "" when both
    // are blank.
    std::string item_id;
    bool played = false;
};

// clear_resume and add_to_watchlist: one item by its id.
struct ItemPayload {
    ItemPayload() = default;

    ServerChoice server;
    std::string item_id;  // itemId
};

// report_playback, as the report to the server will carry it.
struct PlaybackReportPayload {
    PlaybackReportPayload() = default;

    ServerChoice server;
    // The trimmed itemId, else the trimmed embyId; "" when both are blank.
    std::string item_id;
    std::string kind;
    int64_t position_ticks = 0;   // positionTicks as an integer, never below 0
    bool is_paused = false;       // isPaused
    std::string media_source_id;  // mediaSourceId
    std::string play_session_id;  // playSessionId
    // volumeLevel when it is an integer, held to 0..100.
    std::optional<int64_t> volume_level;
};

// get_emby_detail.
struct DetailPayload {
    DetailPayload() = default;

    ServerChoice server;
    std::string id;
    std::string season_id;   // seasonId, trimmed
    std::string episode_id;  // episodeId
};

// create_playlist.
struct NewPlaylistPayload {
    NewPlaylistPayload() = default;

    std::string name;  // trimmed; "New Playlist" when blank
};

// add_to_playlist.
struct PlaylistAddPayload {
    PlaylistAddPayload() = default;

    std::string playlist_id;  // playlistId
    // The text elements of itemIds in order; others are left out, and a
    // value that is not a list gives none.
    std::vector<std::string> item_ids;
};

// The window of a listing page: startIndex, 0 when absent, not an integer
// or below 1; limit as sent, 120 when absent or not an integer (each
// listing holds it to its own bounds).
struct ListWindow {
    int64_t start = 0;
    int64_t limit = 120;
};

// get_emby_library_items.
struct LibraryItemsPayload {
    LibraryItemsPayload() = default;

    std::string parent_id;  // parentId
    ListWindow window;
    std::string item_types;  // includeItemTypes, trimmed; "Movie,Series" when blank
};

// search_emby.
struct SearchPayload {
    SearchPayload() = default;

    std::string query;  // trimmed
    ListWindow window;
};

// probe_server_stats.
struct ServerStatsPayload {
    ServerStatsPayload() = default;

    std::string server_id;  // serverId
};

void from_json(const Json& payload, FavoritePayload& read);
void from_json(const Json& payload, PlayedStatePayload& read);
void from_json(const Json& payload, ItemPayload& read);
void from_json(const Json& payload, PlaybackReportPayload& read);
void from_json(const Json& payload, DetailPayload& read);
void from_json(const Json& payload, NewPlaylistPayload& read);
void from_json(const Json& payload, PlaylistAddPayload& read);
void from_json(const Json& payload, LibraryItemsPayload& read);
void from_json(const Json& payload, SearchPayload& read);
void from_json(const Json& payload, ServerStatsPayload& read);

}  // namespace tavrin
