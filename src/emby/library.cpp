// Library pages, search and the library views of the active server.

#include <algorithm>
#include <chrono>

#include "core/envelope.h"
#include "core/log.h"
#include "core/settings_store.h"
#include "core/time_limits.h"
#include "emby/bodies.h"
#include "emby/library.h"
#include "emby/profiles.h"
#include "emby/request.h"
#include "media/image_urls.h"
#include "media/media_item.h"

namespace tavrin {
namespace {

// Base wait for the views request in get_emby_categories. It goes through scaled_time_limit at the
// call, so a scale factor set by tests applies here too.
constexpr auto kCategoriesLimit = std::chrono::seconds(10);

// The page's window held to a listing's bounds.
ListWindow bounded(ListWindow window, int64_t min_limit, int64_t max_limit) {
    // Only the limit is held to the bounds; the start passes through, since list_window has
    // already turned a negative one into 0. With bounds 12 and 240, a limit of 5 becomes 12, 120
    // stays and 1000 becomes 240. std::clamp needs min_limit to be no greater than max_limit.
    window.limit = std::clamp<int64_t>(window.limit, min_limit, max_limit);
    return window;
}

}  // namespace

Json library_page(const ServerConfig& config, const Json& reply) {
    Json items = Json::array();
    for (const Json& item : value_array(reply, "Items")) items.push_back(adapt_media_item(config, item));
    // The fallback reads items.size(), so the total has to be worked out before the next line
    // moves items away. It counts this page alone: a reply with 120 items and no TotalRecordCount
    // gives 120, however many titles the library holds.
    int64_t total = value_i64(reply, "TotalRecordCount").value_or(static_cast<int64_t>(items.size()));
    return Json{{"items", std::move(items)}, {"total", total}};
}

// The JSON library finds this overload by the argument's type. Both Json(category_entry(...)) in
// get_emby_categories and the list of categories on the home page are converted through it, so a
// changed key changes both answers.
void to_json(Json& out, const Category& category) {
    out = Json{{"id", category.id}, {"name", category.name}, {"type", category.type}, {"image", category.image}};
}

Category category_entry(const ServerConfig& config, const Json& view) {
    Category category;
    category.id = value_str(view, "Id");
    category.name = value_str(view, "Name");
    category.type = trim(value_str(view, "CollectionType"));
    // The test comes after the trim, so a CollectionType of blanks also falls back to Type. The
    // image below follows the same pattern.
    if (category.type.empty()) category.type = trim(value_str(view, "Type"));
    category.image = trim(image_url(config, view, "primary"));
    if (category.image.empty()) category.image = trim(image_url(config, view, "backdrop"));
    return category;
}

Json get_emby_library_items(CommandContext&, const LibraryItemsPayload& payload) {
    auto read = require_server();
    if (!read) return fail(read.error());
    // A reference into read, which therefore has to stay alive until the function returns.
    const ServerConfig& config = read->server;

    const std::string& parent = payload.parent_id;
    // From here on only the bounded window is used, so the request and the log entry agree: a page
    // asking for 500 items is sent and logged as 240.
    ListWindow w = bounded(payload.window, 12, 240);

    std::string path = "/Users/" + user_segment(config) +
                       "/Items?Recursive=true&StartIndex=" + std::to_string(w.start) +
                       "&Limit=" + std::to_string(w.limit) +
                       "&SortBy=DateCreated&SortOrder=Descending&IncludeItemTypes=" + url_encode(payload.item_types) +
                       "&Fields=" + std::string(item_fields);
    // Without a parent the parameter is left out altogether, and the query is not tied to one
    // library.
    if (!parent.empty()) path += "&ParentId=" + url_encode(parent);

    auto reply = emby_fetch(config, HttpMethod::Get, path);
    if (!reply) return fail("Library failed: " + reply.error().message());
    Json page = library_page(config, *reply);
    // The entry reads counts out of page, so it has to be written before page is moved into the
    // answer. The total can be read as an integer because library_page stores one in either case.
    append_log("INFO", "Library page loaded: parent=" + parent + " start=" + std::to_string(w.start) +
                           " limit=" + std::to_string(w.limit) + " returned=" + std::to_string(page["items"].size()) +
                           " total=" + std::to_string(page["total"].get<int64_t>()));
    return ok("Library loaded.", std::move(page));
}

Json search_emby(CommandContext&, const SearchPayload& payload) {
    auto read = require_server();
    if (!read) return fail(read.error());
    const ServerConfig& config = read->server;

    const std::string& query = payload.query;
    // The payload reader has trimmed the query, so one of blanks ends here as well, as a success
    // with no items and no request sent. The server check comes first, so without an active server
    // even an empty search fails.
    if (query.empty()) return ok("Search skipped.", Json{{"items", Json::array()}, {"total", 0}});
    ListWindow w = bounded(payload.window, 24, 160);

    std::string path = "/Users/" + user_segment(config) +
                       "/Items?Recursive=true&StartIndex=" + std::to_string(w.start) +
                       "&Limit=" + std::to_string(w.limit) + "&SearchTerm=" + url_encode(query) +
                       "&IncludeItemTypes=Movie,Series&Fields=" + std::string(item_fields);
    auto reply = emby_fetch(config, HttpMethod::Get, path);
    if (!reply) return fail("Search failed: " + reply.error().message());
    return ok("Search completed.", library_page(config, *reply));
}

Json get_emby_categories(CommandContext&) {
    auto read = require_server();
    if (!read) return fail(read.error());
    const ServerConfig& config = read->server;
    auto reply = emby_fetch_with_limit(config, HttpMethod::Get, "/Users/" + user_segment(config) + "/Views",
                                       std::nullopt, scaled_time_limit(kCategoriesLimit));
    // The reply has two layers: an empty optional means the time limit ran out, an error inside it
    // means the request failed. The outer layer has to be tested first, because the next line
    // dereferences it. Unlike the home page, which goes on without libraries after a timeout, this
    // command reports it as a failure.
    if (!reply) return fail("Emby categories timed out.");
    if (!*reply) return fail("Emby categories failed: " + reply->error().message());
    Json entries = Json::array();
    for (const Json& view : value_array(reply->value(), "Items")) entries.push_back(Json(category_entry(config, view)));
    return ok("Emby categories loaded.", std::move(entries));
}

}  // namespace tavrin
