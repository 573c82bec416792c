/*
 * Supplies the service addresses and credentials, reading the environment afresh on each call and
 * falling back to fixed hosts or build-time values.
 */
#include "services/service_config.h"

#include <optional>

#include "platform/environment.h"

#ifndef TAVRIN_BUILD_TMDB_DEFAULT_KEY
// Lets the file compile when the build defines no value; a definition from the build takes
// precedence.
#define TAVRIN_BUILD_TMDB_DEFAULT_KEY ""
#endif
#ifndef TAVRIN_BUILD_TRAKT_CLIENT_ID
#define TAVRIN_BUILD_TRAKT_CLIENT_ID ""
#endif
#ifndef TAVRIN_BUILD_TRAKT_CLIENT_SECRET
#define TAVRIN_BUILD_TRAKT_CLIENT_SECRET ""
#endif

namespace tavrin {
namespace {

using platform::env;

std::string host(const char* name, const char* fallback) {
    std::string value = env(name).value_or("");
    if (value.empty()) value = fallback;
    while (!value.empty() && value.back() == '/') value.pop_back();
    return value;
}

std::string credential(const char* name, const char* built_in) { return env(name).value_or(built_in); }

}  // namespace

ServiceConfig service_config() {
    ServiceConfig config;
    config.tmdb_api_root = host("TAVRIN_TMDB_API_ROOT", "https://api.themoviedb.org/3");
    config.tmdb_image_root = host("TAVRIN_TMDB_IMAGE_ROOT", "https://image.tmdb.org");
    config.trakt_api_root = host("TAVRIN_TRAKT_API_ROOT", "https://api.trakt.tv");
    config.trakt_backup_root = host("TAVRIN_TRAKT_BACKUP_ROOT", "https://api-v2launch.trakt.tv");
    config.trakt_web_root = host("TAVRIN_TRAKT_WEB_ROOT", "https://trakt.tv");
    config.tmdb_default_key = credential("TAVRIN_TMDB_DEFAULT_KEY", TAVRIN_BUILD_TMDB_DEFAULT_KEY);
    config.trakt_client_id = credential("TAVRIN_TRAKT_CLIENT_ID", TAVRIN_BUILD_TRAKT_CLIENT_ID);
    config.trakt_client_secret = credential("TAVRIN_TRAKT_CLIENT_SECRET", TAVRIN_BUILD_TRAKT_CLIENT_SECRET);
    return config;
}

std::string tmdb_image_url(std::string_view size, std::string_view file_path) {
    // Repeats the default in service_config(), so change both together. No separator is added
    // before file_path, which must bring its own slash: "w500" and "/a.png" end in
    // "/t/p/w500/a.png".
    std::string out = host("TAVRIN_TMDB_IMAGE_ROOT", "https://image.tmdb.org");
    out += "/t/p/";
    out += size;
    out += file_path;
    return out;
}

}  // namespace tavrin
