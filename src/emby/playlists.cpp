/*
 * Builds the playlists page through a series of blocking GET requests, each finished before the
 * next starts. Settings are read once, and that one read supplies both the server and the watch
 * list. Favourites, watch list and server playlists then go through fetch_items, which turns a
 * reply into MediaItems. A failed request leaves its group empty or the server playlists out, so
 * only the lack of a logged-in server fails the whole page.
 */
#include "emby/playlists.h"

#include "core/envelope.h"
#include "core/settings_store.h"
#include "emby/bodies.h"
#include "emby/profiles.h"
#include "emby/request.h"
#include "media/identity_keys.h"
#include "media/media_item.h"

namespace tavrin {
namespace {

constexpr size_t kMaxPlaylists = 12;

// The reply's Items as MediaItems; a failed request gives none.
std::vector<Json> fetch_items(const ServerConfig& config, const std::string& path) {
    auto reply = emby_fetch(config, HttpMethod::Get, path);
    if (!reply) return {};
    const Json* items = member(*reply, "Items");
    return items ? adapt_media_items(config, *items) : std::vector<Json>();
}

Json group(std::string id, std::string title, std::vector<Json> items) {
    return Json{{"id", std::move(id)}, {"title", std::move(title)}, {"items", std::move(items)}};
}

// Asks for favourites in two ways, by the IsFavorite parameter and by Filters=IsFavorite, and
// joins the answers. Each may bring 48 items, so up to 96 go into unique_by_id, which drops the
// items both queries returned.
std::vector<Json> favourites(const ServerConfig& config) {
    std::string user = user_segment(config);
    std::string fields = std::string(item_fields);
    auto by_flag = fetch_items(config, "/Users/" + user +
                                           "/Items?Recursive=true&Limit=48&IsFavorite=true&IncludeItemTypes="
                                           "Movie,Series,Episode&Fields=" +
                                           fields);
    auto by_filter = fetch_items(config, "/Users/" + user +
                                             "/Items?Recursive=true&Limit=48&Filters=IsFavorite&IncludeItemTypes="
                                             "Movie,Series,Episode&Fields=" +
                                             fields);
    for (Json& item : by_filter) by_flag.push_back(std::move(item));
    return unique_by_id(std::move(by_flag));
}

}  // namespace

std::vector<Json> get_items_by_ids(const ServerConfig& config, const std::vector<std::string>& ids) {
    if (ids.empty()) return {};
    std::string list;
    for (size_t i = 0; i < ids.size(); ++i) {
        if (i) list += ",";
        // Each id is encoded by itself and the commas are added raw, so they stay separators: ids
        // 7 and 9 give Ids=7,9.
        list += url_encode(ids[i]);
    }
    return fetch_items(config,
                       "/Users/" + user_segment(config) + "/Items?Ids=" + list + "&Fields=" + std::string(item_fields));
}

std::vector<Json> get_emby_playlists(const ServerConfig& config) {
    std::string user = user_segment(config);
    auto reply = emby_fetch(
        config, HttpMethod::Get,
        "/Users/" + user + "/Items?Recursive=true&IncludeItemTypes=Playlist&Fields=" + std::string(item_fields));
    if (!reply) return {};
    std::vector<Json> groups;
    for (const Json& playlist : value_array(*reply, "Items")) {
        // Tested before the items are fetched, so a 13th playlist costs no request. With one
        // request for the list and two for favourites and one for the watch list, this cap gives 4
        // + 12 = 16 at most.
        if (groups.size() == kMaxPlaylists) break;
        std::string id = value_str(playlist, "Id");
        std::string title = trim(value_str(playlist, "Name"));
        if (title.empty()) title = "片单";
        // A playlist whose items cannot be fetched still gets its group, with an empty list.
        auto items = fetch_items(config, "/Playlists/" + url_encode(id) + "/Items?UserId=" + user +
                                             "&Limit=48&Fields=" + std::string(item_fields));
        groups.push_back(group(id, title, std::move(items)));
    }
    return groups;
}

Json get_default_playlists_fixed() {
    auto read = require_server();
    if (!read) return fail(read.error());
    // Refers into read, which has to stay alive and unmoved until the last group is built.
    const ServerConfig& config = read->server;

    std::vector<std::string> watch_ids;
    for (const Json& entry : value_array(read->settings, "watchlistIds"))
        if (entry.is_string()) watch_ids.push_back(entry.get<std::string>());

    Json groups = Json::array();
    // These two groups are added even when empty, and ahead of the server's playlists, so they
    // hold the first two places.
    groups.push_back(group("favorites", "收藏", favourites(config)));
    groups.push_back(group("watch", "待看", get_items_by_ids(config, watch_ids)));
    for (Json& playlist : get_emby_playlists(config)) groups.push_back(std::move(playlist));
    return ok("Playlists loaded.", std::move(groups));
}

Json get_default_playlists(CommandContext&) { return get_default_playlists_fixed(); }

}  // namespace tavrin
