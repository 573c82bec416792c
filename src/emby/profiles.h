#pragma once

// Server profiles and the server a command talks to. The settings document
// keeps one profile per server (`servers`, each with its `lines`) and the
// active server's session keys at its top level (activeServerId,
// embyServerUrl, embyUsername, embyUserId, embyAccessToken, lastLoginAt);
// this is the one place that turns either into a ServerConfig, and the one
// place that derives the session keys from the active profile.
//
// All functions are pure except require_server, config_for_media_payload
// and config_for_source_server, which read the settings file once. Any
// thread.

#include <optional>
#include <string>
#include <string_view>

#include "core/json_util.h"
#include "media/server_config.h"
#include "media/server_profile.h"
#include "platform/result.h"

namespace tavrin {

// A command's settings as read once, and the server it acts on.
struct ServerSettings {
    Json settings;
    ServerConfig server;
};

// The first entry of settings' servers whose id is a string equal to id.
const Json* find_server_profile(const Json& settings, std::string_view id);

// The server a profile describes through its active line (nullopt when it
// has no line), logged in or not.
std::optional<ServerConfig> profile_server(const ServerProfile& profile);

// The settings document with its session keys taken from the profile that
// activeServerId names (when it is stored and has a line), or emptied when
// no server is active. Every read and write of the settings store applies
// it.
Json current_server_config(Json document);

// The server of profile, nullopt when the profile has no line or is not
// logged in (no address, token or user id).
std::optional<ServerConfig> server_config_from_server(const ServerProfile& profile);

// The active server of a document read from the store; fails with
// "Emby is not logged in." when it has no address, token or user id.
Result<ServerSettings> require_login(Json settings);
// The same on the settings file, whose read error, if any, is the error.
Result<ServerSettings> require_server();

// Which server a page call about one item names: the payload's own
// sourceServerId and its media's (media.sourceServerId), each trimmed; ""
// when missing or not text. Read once where the call comes in.
struct ServerChoice {
    // Not an aggregate, so that a braced list of JSON members is never
    // taken for its fields.
    ServerChoice() = default;

    std::string source_server_id;
    std::string media_source_server_id;
};

void from_json(const Json& payload, ServerChoice& choice);

// The server for a media item: the server the choice names by its own
// sourceServerId (else its media's) when that is a stored profile other
// than the active one, else the active server.
// Errors: "Selected server is not logged in.", "Emby is not logged in.".
Result<ServerSettings> config_for_media_payload(const ServerChoice& choice);

// The server for a change or report about one item: the server named by
// the choice's own sourceServerId (as config_for_media_payload takes it),
// else the active server. Items of the aggregated lists come from any
// server, and only their own server knows their ids.
Result<ServerSettings> config_for_source_server(const ServerChoice& choice);

}  // namespace tavrin
