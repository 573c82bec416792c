/*
 * Asks the configured servers for search hits or favourites and answers with the results grouped
 * by server. Both commands read the settings once and run a lambda per profile through
 * each_server; it derives the connection from the profile, fetches, adapts the raw items and wraps
 * them with server_group. They part ways on failure: search drops a server that has no usable
 * configuration or whose request failed, while favourites keep its group with an empty list.
 */
#include "emby/aggregated.h"

#include <algorithm>

#include "core/envelope.h"
#include "core/fan_out.h"
#include "core/log.h"
#include "core/settings_store.h"
#include "emby/profiles.h"
#include "emby/request.h"
#include "media/annotations.h"
#include "media/identity_keys.h"
#include "media/media_item.h"

namespace tavrin {
namespace {

constexpr int64_t kDefaultSearchLimit = 60;
constexpr int64_t kMinSearchLimit = 12;
constexpr int64_t kMaxSearchLimit = 120;

// The items of a reply; a failed request or a reply without an Items
// array contributes nothing.
void append_reply_items(std::vector<Json>& out, const Result<Json>& reply) {
    if (!reply) return;
    for (const Json& element : value_array(reply.value(), "Items")) out.push_back(element);
}

}  // namespace

std::vector<ServerProfile> server_profiles(const Json& settings) {
    std::vector<ServerProfile> profiles;
    for (const Json& profile : value_array(settings, "servers")) profiles.push_back(profile.get<ServerProfile>());
    return profiles;
}

Json server_group(std::string_view prefix, const ServerProfile& profile, std::vector<Json> items) {
    auto [id, name, icon] = server_profile_fields(profile);
    Json list = Json::array();
    for (Json& item : items) list.push_back(std::move(item));
    return Json{{"id", std::string(prefix) + "-" + id},
                {"title", name},
                {"serverId", id},
                {"serverName", name},
                {"serverIcon", icon},
                {"items", std::move(list)}};
}

void from_json(const Json& payload, AggregatedSearchPayload& read) {
    read.query = trim(value_str(payload, "query"));
    // The default goes through the same clamp: a limit of 5 becomes 12, 500 becomes 120, and a
    // missing one stays 60.
    read.limit =
        std::clamp(value_i64(payload, "limit").value_or(kDefaultSearchLimit), kMinSearchLimit, kMaxSearchLimit);
}

Json search_emby_aggregated(const AggregatedSearchPayload& payload) {
    Json settings = read_config_raw();
    const std::string& query = payload.query;
    // from_json has already trimmed the query, so one made of blanks arrives here empty and no
    // server is asked.
    if (query.empty()) return ok("Search skipped.", Json::array());
    const int64_t limit = payload.limit;

    auto found = each_server(settings, [&](const ServerProfile& profile) -> std::optional<Json> {
        auto config = server_config_from_server(profile);
        if (!config) return std::nullopt;
        std::string path =
            "/Users/" + user_segment(*config) + "/Items?Recursive=true&StartIndex=0&Limit=" + std::to_string(limit) +
            "&SearchTerm=" + url_encode(query) + "&IncludeItemTypes=Movie,Series&Fields=" + std::string(item_fields);
        auto reply = emby_fetch(*config, HttpMethod::Get, path);
        if (!reply) {
            append_log("WARN", "Aggregate search failed: server=" + profile.id + " error=" + reply.error().message());
            return std::nullopt;
        }
        // A successful reply without an Items member still counts as an answer: an empty array is
        // adapted and the server keeps its group. Only a missing configuration or a failed request
        // returns nullopt.
        const Json* hits = member(*reply, "Items");
        auto items = adapt_media_items_of_server(*config, hits ? *hits : Json::array(), profile);
        return server_group("search", profile, std::move(items));
    });
    Json groups = Json::array();
    // Skipping the empty slots here, after the results are back in stored order, keeps the
    // remaining groups in that order.
    for (auto& group : found)
        if (group) groups.push_back(std::move(*group));
    return ok("Aggregate search completed.", std::move(groups));
}

Json get_aggregated_favorites() {
    Json settings = read_config_raw();
    auto found = each_server(settings, [&](const ServerProfile& profile) {
        std::vector<Json> items;
        // Without a configuration no request is sent, but the lambda still returns a group, so the
        // page can show the server with nothing in it.
        if (auto config = server_config_from_server(profile)) {
            std::string base = "/Users/" + user_segment(*config) + "/Items?Recursive=true&Limit=48&";
            std::string tail = "&IncludeItemTypes=Movie,Series,Episode&Fields=" + std::string(item_fields);
            // Servers disagree on which of the two favourite filters they
            // honour, so both are asked and merged.
            std::vector<Json> raw;
            append_reply_items(raw, emby_fetch(*config, HttpMethod::Get, base + "IsFavorite=true" + tail));
            append_reply_items(raw, emby_fetch(*config, HttpMethod::Get, base + "Filters=IsFavorite" + tail));
            // A server that honours both filters sends the same favourites twice, up to 96 raw
            // items for 48 titles, so the repeats are dropped by id.
            items = unique_by_id(adapt_media_items_of_server(*config, raw, profile));
        }
        return server_group("favorites", profile, std::move(items));
    });
    Json groups = Json::array();
    for (Json& group : found) groups.push_back(std::move(group));
    return ok("Aggregate favorites loaded.", std::move(groups));
}

}  // namespace tavrin
