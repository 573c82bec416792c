/*
 * Turns stored server profiles into the ServerConfig that requests use. current_server_config
 * copies the active profile's session into the document's top-level keys, and require_login later
 * reads the active server from those keys. A call that names another stored server bypasses them
 * and builds its config from that profile. Both ways return the settings document along with the
 * server, so a command needs no second read.
 */
#include "emby/profiles.h"

#include "core/settings_store.h"

namespace tavrin {

// The result points into settings, so it is good only while that document lives and its servers
// are unchanged.
const Json* find_server_profile(const Json& settings, std::string_view id) {
    for (const Json& profile : value_array(settings, "servers")) {
        const Json* pid = member(profile, "id");
        if (pid && pid->is_string() && pid->get_ref<const std::string&>() == id) return &profile;
    }
    return nullptr;
}

std::optional<ServerConfig> profile_server(const ServerProfile& profile) {
    const ServerLine* line = profile.active_line();
    if (!line) return std::nullopt;
    // Only the address comes from the line. User, token and login time belong to the profile, so a
    // change of line keeps the session.
    ServerConfig server;
    server.server_id = profile.id;
    server.url = line->url;
    server.username = profile.username;
    server.user_id = profile.user_id;
    server.token = profile.access_token;
    server.last_login_at = profile.last_login_at;
    return server;
}

Json current_server_config(Json document) {
    std::string active = value_str(document, "activeServerId");
    if (active.empty()) {
        // Only an object can take keys by name; on an array or a text the indexing would throw, so
        // such a document goes back as it came.
        if (document.is_object())
            for (const char* key : {"embyServerUrl", "embyUsername", "embyUserId", "embyAccessToken", "lastLoginAt"})
                document[key] = "";
        return document;
    }
    const Json* profile = find_server_profile(document, active);
    // An active id with no stored profile, or a profile without a line, leaves the existing
    // session keys as they are.
    if (!profile) return document;
    auto server = profile_server(profile->get<ServerProfile>());
    if (!server) return document;
    merge_object(document, session_keys(*server));
    return document;
}

std::optional<ServerConfig> server_config_from_server(const ServerProfile& profile) {
    auto server = profile_server(profile);
    if (!server || !server->logged_in()) return std::nullopt;
    return server;
}

Result<ServerSettings> require_login(Json settings) {
    // Read from the top-level session keys, and before settings is moved into the result below.
    ServerConfig server = settings;
    if (!server.logged_in()) return Error("Emby is not logged in.");
    return ServerSettings{std::move(settings), std::move(server)};
}

Result<ServerSettings> require_server() { return require_login(TRY(try_read_config_raw())); }

void from_json(const Json& payload, ServerChoice& choice) {
    choice.source_server_id = trim(value_str(payload, "sourceServerId"));
    const Json* media = member(payload, "media");
    choice.media_source_server_id = media ? trim(value_str(*media, "sourceServerId")) : std::string();
}

namespace {

// The server of a stored profile other than the active one when id names
// one, else the active server; "" names none.
Result<ServerSettings> config_for_server_id(const std::string& id) {
    // One read serves both the named server and the active one.
    Json settings = TRY(try_read_config_raw());
    // With server a active, the id b gives b if it is stored and logged in, an error if it is
    // stored but logged out, and a if it is not stored.
    if (!id.empty() && id != value_str(settings, "activeServerId")) {
        if (const Json* profile = find_server_profile(settings, id)) {
            auto server = server_config_from_server(profile->get<ServerProfile>());
            if (!server) return Error("Selected server is not logged in.");
            return ServerSettings{std::move(settings), std::move(*server)};
        }
    }
    return require_login(std::move(settings));
}

}  // namespace

// The media's id counts only when the choice's own id is empty. An own id that matches no profile
// leads to the active server, even if the media's id is stored.
Result<ServerSettings> config_for_media_payload(const ServerChoice& choice) {
    return config_for_server_id(choice.source_server_id.empty() ? choice.media_source_server_id
                                                                : choice.source_server_id);
}

Result<ServerSettings> config_for_source_server(const ServerChoice& choice) {
    return config_for_server_id(choice.source_server_id);
}

}  // namespace tavrin
