#include "emby/profiles.h"

#include "core/settings_store.h"

namespace tavrin {

const Json* find_server_profile(const Json& settings, std::string_view id) {
    for (const Json& profile : value_array(settings, "servers")) {
        const Json* pid = member(profile, "id");
        if (pid && pid->is_string() && pid->get<std::string>() == id) return &profile;
    }
    return nullptr;
}

std::optional<Json> server_config_from_server(const Json& settings, const Json& profile) {
    auto line = active_line(profile);
    if (!line) return std::nullopt;
    Json config = settings;
    merge_object(config, server_session_keys(profile, *line));
    if (value_str(config, "embyServerUrl").empty() || value_str(config, "embyAccessToken").empty() ||
        value_str(config, "embyUserId").empty())
        return std::nullopt;
    return config;
}

Result<Json> config_for_media_payload(const Json& payload) {
    std::string id = trim(value_str(payload, "sourceServerId"));
    if (id.empty()) {
        if (const Json* media = member(payload, "media")) id = trim(value_str(*media, "sourceServerId"));
    }
    // One read serves both the named server and the active one.
    Json settings = TRY(try_read_config_raw());
    if (!id.empty() && id != value_str(settings, "activeServerId")) {
        if (const Json* profile = find_server_profile(settings, id)) {
            auto config = server_config_from_server(settings, *profile);
            if (!config) return Error("Selected server is not logged in.");
            return std::move(*config);
        }
    }
    return require_login(std::move(settings));
}

Result<Json> config_for_source_server(const Json& payload) {
    if (!trim(value_str(payload, "sourceServerId")).empty()) return config_for_media_payload(payload);
    return require_config();
}

}  // namespace tavrin
