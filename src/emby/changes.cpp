// Library changes (favourite, played state, resume point on the item's own
// server; playlists on the active server) and the local watch list.

#include "core/envelope.h"
#include "core/settings_store.h"
#include "emby/bodies.h"
#include "emby/profiles.h"
#include "emby/request.h"

namespace tavrin {
namespace {

// Sends one request whose reply only matters as success or failure.
Json change(const ServerConfig& config, HttpMethod method, const std::string& path, const std::optional<Json>& body,
            const std::string& failure, const char* success) {
    // The path must arrive with its ids already encoded, as it is sent on unchanged. On failure
    // the request's message is appended to the prefix; on success the reply body is dropped and
    // the page gets null as data.
    auto reply = emby_fetch(config, method, path, body);
    if (!reply) return fail(failure + reply.error().message());
    return ok(success, nullptr);
}

// Each id encoded on its own, joined by literal commas.
std::string encoded_id_list(const std::vector<std::string>& ids) {
    // Ids "4" and "7" give 4,7 and an empty list gives an empty string. Encoding the joined text
    // instead would put the separating commas through url_encode too.
    std::string out;
    for (size_t i = 0; i < ids.size(); ++i) {
        if (i) out += ",";
        out += url_encode(ids[i]);
    }
    return out;
}

}  // namespace

// Marking and unmarking share one address, and the method alone tells them apart: POST marks,
// DELETE unmarks. The payload carries the wanted state, so repeating a call sends the same request
// again and does not toggle.
Json set_favorite(CommandContext&, const FavoritePayload& payload) {
    auto read = config_for_source_server(payload.server);
    if (!read) return fail(read.error());
    // A reference into read, which therefore has to stay in scope until the request is done.
    const ServerConfig& config = read->server;
    HttpMethod method = payload.favorite ? HttpMethod::Post : HttpMethod::Delete;
    std::string path = "/Users/" + user_segment(config) + "/FavoriteItems/" + url_encode(payload.item_id);
    return change(config, method, path, std::nullopt, "Favorite failed: ", "Favorite updated.");
}

Json set_played_state(CommandContext&, const PlayedStatePayload& payload) {
    auto read = config_for_source_server(payload.server);
    if (!read) return fail(read.error());
    const ServerConfig& config = read->server;
    // With an empty id the path would end in "/PlayedItems/" and name no item. The check comes
    // after the server lookup, so when both are wrong the server's error is the one reported.
    if (payload.item_id.empty()) return fail("Missing media id.");
    std::string path = "/Users/" + user_segment(config) + "/PlayedItems/" + url_encode(payload.item_id);
    return change(config, payload.played ? HttpMethod::Post : HttpMethod::Delete, path, std::nullopt,
                  "Set played state failed: ", payload.played ? "Played state updated." : "Played state cleared.");
}

Json clear_resume(CommandContext&, const ItemPayload& payload) {
    auto read = config_for_source_server(payload.server);
    if (!read) return fail(read.error());
    const ServerConfig& config = read->server;
    std::string path = "/Users/" + user_segment(config) + "/Items/" + url_encode(payload.item_id) + "/UserData";
    // The new state travels in the body here, a position of zero ticks, so the method does not
    // vary as it does for favourites and played state.
    return change(config, HttpMethod::Post, path, Json{{"PlaybackPositionTicks", 0}},
                  "Clear resume failed: ", "Resume cleared.");
}

Json create_playlist(CommandContext&, const NewPlaylistPayload& payload) {
    auto read = require_server();
    if (!read) return fail(read.error());
    const ServerConfig& config = read->server;
    auto reply = emby_fetch(config, HttpMethod::Post,
                            "/Playlists?Name=" + url_encode(payload.name) + "&UserId=" + user_segment(config));
    // Does not go through change(), because the server's reply is handed to the page as the
    // envelope's data and change() would discard it.
    if (!reply) return fail("Create playlist failed: " + reply.error().message());
    return ok("Playlist created.", std::move(reply).value());
}

Json add_to_playlist(CommandContext&, const PlaylistAddPayload& payload) {
    auto read = require_server();
    if (!read) return fail(read.error());
    const ServerConfig& config = read->server;
    std::string path = "/Playlists/" + url_encode(payload.playlist_id) +
                       "/Items?Ids=" + encoded_id_list(payload.item_ids) + "&UserId=" + user_segment(config);
    return change(config, HttpMethod::Post, path, std::nullopt, "Add to playlist failed: ", "Playlist updated.");
}

// A toggle on the local settings, with no server request: with [a, b] stored, id b leaves [a],
// while id c gives [a, b, c].
Json add_to_watchlist(CommandContext&, const ItemPayload& payload) {
    const std::string& id = payload.item_id;
    if (id.empty()) return fail("Missing media id.");
    // Two quick toggles must both count: build the new list from the file
    // as it is under the store's write lock.
    auto written = update_config([&](const Json& settings) -> Result<Json> {
        Json ids = Json::array();
        bool present = false;
        for (const Json& entry : value_array(settings, "watchlistIds")) {
            // Entries that are not strings are left out of the rebuilt list, so the next toggle
            // also removes them from the stored one.
            if (!entry.is_string()) continue;
            // The loop runs on after a match, so if the id was stored more than once, every copy
            // goes in one toggle.
            if (entry.get_ref<const std::string&>() == id) present = true;
            else ids.push_back(entry);
        }
        if (!present) ids.push_back(id);
        return Json{{"watchlistIds", std::move(ids)}};
    });
    if (!written) return fail(written.error());
    return ok("Watchlist updated.", nullptr);
}

}  // namespace tavrin
