#pragma once

// The playlists page of the active server: favourites, the local watch
// list and the user's server playlists, each a {id, title, items} group.
// Every request is awaited before the next; at most 16 per call.

#include <string>
#include <vector>

#include "core/json_util.h"
#include "media/server_config.h"

namespace tavrin {

// The envelope of the page command: "Playlists loaded." with the groups, or
// the failure of require_server.
Json get_default_playlists_fixed();

// The MediaItems the server reports for ids (one request, reply order);
// empty for no ids or on any failure.
std::vector<Json> get_items_by_ids(const ServerConfig& config, const std::vector<std::string>& ids);

// One group per server playlist (the first 12), each with up to 48 items.
std::vector<Json> get_emby_playlists(const ServerConfig& config);

}  // namespace tavrin
