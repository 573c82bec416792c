// The statistics probe of one server profile: its library views and three
// item counts, stored as the profile's stats.

#include <future>

#include "core/envelope.h"
#include "core/runtime.h"
#include "core/settings_store.h"
#include "emby/bodies.h"
#include "emby/profiles.h"
#include "emby/request.h"

namespace tavrin {
namespace {

// The first profile whose id (missing or non-string as "") equals id.
Json* find_by_text_id(Json& servers, const std::string& id) {
    for (Json& profile : servers)
        if (value_str(profile, "id") == id) return &profile;
    return nullptr;
}

int64_t item_count(const ServerConfig& config, const std::string& user, const char* type) {
    auto reply = emby_fetch(config, HttpMethod::Get,
                            "/Users/" + user + "/Items?Recursive=true&Limit=0&IncludeItemTypes=" + type);
    if (!reply) return 0;
    return value_i64(*reply, "TotalRecordCount").value_or(0);
}

}  // namespace

Json probe_server_stats(CommandContext&, const ServerStatsPayload& payload) {
    const std::string& server_id = payload.server_id;
    Json settings = read_config_raw();
    Json servers = Json::array();
    if (const Json* stored = member(settings, "servers"); stored && stored->is_array()) servers = *stored;

    Json* profile = find_by_text_id(servers, server_id);
    if (!profile) return fail("Server not found.");
    const ServerProfile stored = profile->get<ServerProfile>();
    auto server = profile_server(stored);
    if (!server) return fail("Server line not found.");
    if (!server->logged_in()) return fail("Emby is not logged in.");
    // A profile without an id cannot be made active, and so is asked
    // through no address at all.
    ServerConfig config;
    if (!stored.id.empty()) config = std::move(*server);
    std::string user = user_segment(config);

    auto views = emby_fetch(config, HttpMethod::Get, "/Users/" + user + "/Views");
    if (!views) return fail("Server probe failed.");

    std::vector<std::future<int64_t>> counts;
    for (const char* type : {"Movie", "Series", "Episode"})
        counts.push_back(spawn_task([config, user, type] { return item_count(config, user, type); }));
    std::vector<int64_t> totals = wait_all(counts);

    Json stats = {
        {"online", true},
        {"libraries", static_cast<int64_t>(value_array(*views, "Items").size())},
        {"movieCount", totals[0]},
        {"seriesCount", totals[1]},
        {"episodeCount", totals[2]},
    };

    // Other probes started at the same moment, and a server switch made
    // meanwhile, have written since this probe read the file: change only
    // this profile's stats in the file as it is now, and leave the active
    // server alone.
    auto written = update_config([&](const Json& current) -> Result<Json> {
        Json now = Json::array();
        if (const Json* stored = member(current, "servers"); stored && stored->is_array()) now = *stored;
        Json* target = find_by_text_id(now, server_id);
        if (!target || !target->is_object()) return Error("Server not found.");
        (*target)["stats"] = stats;
        return Json{{"servers", std::move(now)}};
    });
    if (!written) return fail(written.error());
    return Json{{"ok", true}, {"message", "Server stats loaded."}, {"settings", *written}, {"data", *written}};
}

}  // namespace tavrin
