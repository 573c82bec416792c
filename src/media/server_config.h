#pragma once

// One media server as a request or a record is made against it: its
// profile id, the address of its active line, the signed-in user and the
// access token. Made from the settings document by the media-server client
// (emby/profiles.h); the media builders read only its address and token.

#include <string>

#include "core/json_util.h"
#include "platform/result.h"

namespace tavrin {

struct ServerConfig {
    // Not an aggregate, so that a braced list of JSON members is never
    // taken for its fields.
    ServerConfig() = default;

    std::string server_id;      // activeServerId
    std::string url;            // embyServerUrl
    std::string username;       // embyUsername
    std::string user_id;        // embyUserId
    std::string token;          // embyAccessToken
    std::string last_login_at;  // lastLoginAt

    // The address, token and user that every request needs.
    bool logged_in() const { return !url.empty() && !token.empty() && !user_id.empty(); }
};

// Read from the six session keys of a settings document (activeServerId,
// embyServerUrl, embyUsername, embyUserId, embyAccessToken, lastLoginAt);
// a key that is missing or not text reads as "".
void from_json(const Json& document, ServerConfig& server);
// Those six keys. Not a to_json on purpose: a ServerConfig never turns
// into a document unasked.
Json session_keys(const ServerConfig& server);

// The settings (read_config_raw's document) when their active server is
// signed in; fails with "Emby is not logged in." or the file's read error.
Result<Json> require_config();

}  // namespace tavrin
