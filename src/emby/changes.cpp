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
    auto reply = emby_fetch(config, method, path, body);
    if (!reply) return fail(failure + reply.error().message());
    return ok(success, nullptr);
}

// Each string element encoded on its own, joined by literal commas.
std::string encoded_id_list(const Json& payload, std::string_view key) {
    std::string out;
    bool first = true;
    for (const Json& id : value_array(payload, key)) {
        if (!id.is_string()) continue;
        if (!first) out += ",";
        out += url_encode(id.get<std::string>());
        first = false;
    }
    return out;
}

}  // namespace

Json set_favorite(CommandContext& ctx) {
    auto read = config_for_source_server(ctx.payload);
    if (!read) return fail(read.error());
    const ServerConfig& config = read->server;
    HttpMethod method = value_bool(ctx.payload, "favorite") ? HttpMethod::Post : HttpMethod::Delete;
    std::string path =
        "/Users/" + user_segment(config) + "/FavoriteItems/" + url_encode(value_str(ctx.payload, "itemId"));
    return change(config, method, path, std::nullopt, "Favorite failed: ", "Favorite updated.");
}

Json set_played_state(CommandContext& ctx) {
    auto read = config_for_source_server(ctx.payload);
    if (!read) return fail(read.error());
    const ServerConfig& config = read->server;
    std::string id = trim(value_str(ctx.payload, "playedToItemId"));
    if (id.empty()) id = trim(value_str(ctx.payload, "itemId"));
    if (id.empty()) return fail("Missing media id.");
    bool played = value_bool(ctx.payload, "played");
    std::string path = "/Users/" + user_segment(config) + "/PlayedItems/" + url_encode(id);
    return change(config, played ? HttpMethod::Post : HttpMethod::Delete, path, std::nullopt,
                  "Set played state failed: ", played ? "Played state updated." : "Played state cleared.");
}

Json clear_resume(CommandContext& ctx) {
    auto read = config_for_source_server(ctx.payload);
    if (!read) return fail(read.error());
    const ServerConfig& config = read->server;
    std::string path =
        "/Users/" + user_segment(config) + "/Items/" + url_encode(value_str(ctx.payload, "itemId")) + "/UserData";
    return change(config, HttpMethod::Post, path, Json{{"PlaybackPositionTicks", 0}}, "Clear resume failed: ",
                  "Resume cleared.");
}

Json create_playlist(CommandContext& ctx) {
    auto read = require_server();
    if (!read) return fail(read.error());
    const ServerConfig& config = read->server;
    std::string name = trim(value_str(ctx.payload, "name"));
    if (name.empty()) name = "New Playlist";
    auto reply = emby_fetch(config, HttpMethod::Post,
                            "/Playlists?Name=" + url_encode(name) + "&UserId=" + user_segment(config));
    if (!reply) return fail("Create playlist failed: " + reply.error().message());
    return ok("Playlist created.", std::move(reply).value());
}

Json add_to_playlist(CommandContext& ctx) {
    auto read = require_server();
    if (!read) return fail(read.error());
    const ServerConfig& config = read->server;
    std::string path = "/Playlists/" + url_encode(value_str(ctx.payload, "playlistId")) +
                       "/Items?Ids=" + encoded_id_list(ctx.payload, "itemIds") + "&UserId=" + user_segment(config);
    return change(config, HttpMethod::Post, path, std::nullopt, "Add to playlist failed: ", "Playlist updated.");
}

Json add_to_watchlist(CommandContext& ctx) {
    std::string id = value_str(ctx.payload, "itemId");
    if (id.empty()) return fail("Missing media id.");
    // Two quick toggles must both count: build the new list from the file
    // as it is under the store's write lock.
    auto written = update_config([&](const Json& settings) -> Result<Json> {
        Json ids = Json::array();
        bool present = false;
        for (const Json& entry : value_array(settings, "watchlistIds")) {
            if (!entry.is_string()) continue;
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
