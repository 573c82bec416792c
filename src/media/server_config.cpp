/*
 * Maps the session keys of the settings document to a ServerConfig and back, and stops callers
 * when no server is signed in.
 */
#include "media/server_config.h"

#include "core/settings_store.h"

namespace tavrin {

void from_json(const Json& document, ServerConfig& server) {
    server.server_id = value_str(document, "activeServerId");
    server.url = value_str(document, "embyServerUrl");
    server.username = value_str(document, "embyUsername");
    server.user_id = value_str(document, "embyUserId");
    server.token = value_str(document, "embyAccessToken");
    server.last_login_at = value_str(document, "lastLoginAt");
}

Json session_keys(const ServerConfig& server) {
    return Json{
        {"activeServerId", server.server_id}, {"embyServerUrl", server.url},     {"embyUsername", server.username},
        {"embyUserId", server.user_id},       {"embyAccessToken", server.token}, {"lastLoginAt", server.last_login_at},
    };
}

Result<Json> require_config() {
    Json settings = TRY(try_read_config_raw());
    // The parsed record serves only this test; the caller gets the whole document. An empty
    // address, token or user id fails it, an empty username does not.
    if (!settings.get<ServerConfig>().logged_in()) return Error("Emby is not logged in.");
    return settings;
}

}  // namespace tavrin
