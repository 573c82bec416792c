#pragma once

// Server profiles and the configuration of one server. A ServerConfig is a
// copy of the settings document whose session keys (activeServerId,
// embyServerUrl, embyUsername, embyUserId, embyAccessToken, lastLoginAt)
// describe one profile and its active line, so the request layer and the
// media builders work alike for the active server and any other.
//
// All functions are pure except config_for_media_payload and
// config_for_source_server, which read the settings file once. Any thread.

#include <optional>
#include <string_view>

#include "core/json_util.h"
#include "platform/result.h"

namespace tavrin {

// The first entry of settings' servers whose id is a string equal to id.
const Json* find_server_profile(const Json& settings, std::string_view id);

// The settings document with the six session keys of profile and its active
// line; nullopt when the profile has no line or is not logged in (no
// address, token or user id).
std::optional<Json> server_config_from_server(const Json& settings, const Json& profile);

// The configuration for a media item: the server named by the payload's
// sourceServerId (else its media's sourceServerId) when that is a stored
// profile other than the active one, else the active server.
// Errors: "Selected server is not logged in.", "Emby is not logged in.".
Result<Json> config_for_media_payload(const Json& payload);

// The configuration for a change or report about one item: the server named
// by the payload's top-level sourceServerId (as config_for_media_payload
// reads it), else the active server. Items of the aggregated lists come from
// any server, and only their own server knows their ids.
Result<Json> config_for_source_server(const Json& payload);

}  // namespace tavrin
