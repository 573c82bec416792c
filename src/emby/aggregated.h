#pragma once

// The commands that span every configured server. Each reads the settings
// once, asks all `servers` profiles at the same time (each server's own
// requests still one after another), talks to each through that profile's
// own configuration, marks every record with its server and answers in
// stored server order. A server that is dead, slow or not logged in never
// fails the command: it only contributes less.
//
// Threads: any worker thread; the calls block until the last server has
// answered (no time limit of their own: a server that never answers holds
// the reply for as long as the request layer's bounds let its first failing
// request wait, though not the other servers' requests; its later requests
// of the same call fail at once).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/fan_out.h"
#include "core/json_util.h"
#include "media/server_profile.h"

namespace tavrin {

// The `servers` profiles of a settings document (empty when it has none).
std::vector<ServerProfile> server_profiles(const Json& settings);

// A ServerGroup: {id: "{prefix}-{server id}", title, serverId, serverName,
// serverIcon, items} with the profile's display values.
Json server_group(std::string_view prefix, const ServerProfile& profile, std::vector<Json> items);

// fn(profile) for every `servers` profile of settings, all at the same
// time, results in stored order. Each server's log entries are held and
// written together, server after server, as if they had been visited one
// after another.
template <typename F>
auto each_server(const Json& settings, F fn) {
    std::vector<ServerProfile> profiles = server_profiles(settings);
    return map_bounded_in_order(profiles, profiles.size(),
                                [&](const ServerProfile& profile, size_t) { return fn(profile); });
}

// The payload of search_emby_aggregated, read where the call comes in.
struct AggregatedSearchPayload {
    // Not an aggregate, so that a braced list of JSON members is never
    // taken for its fields.
    AggregatedSearchPayload() = default;

    std::string query;  // trimmed
    // An integer limit held to 12..120; 60 when absent or not an integer.
    int64_t limit = 60;
};

void from_json(const Json& payload, AggregatedSearchPayload& read);

// search_emby_aggregated. "Search skipped." for a blank query, else
// "Aggregate search completed." with one group per logged-in server that
// answered.
Json search_emby_aggregated(const AggregatedSearchPayload& payload);

// get_aggregated_favorites: one group per configured server (empty items
// for a server that is not logged in or does not answer).
Json get_aggregated_favorites();

}  // namespace tavrin
