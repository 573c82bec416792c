#pragma once

// Where the outside services live and the program's own credentials for
// them. The hosts default to the public services; the credentials default
// to build options (empty unless the build was given them), so no key or
// secret is ever part of the source tree. Environment variables override
// each value at run time, which is how tests point the program at fake
// servers:
//
//   TAVRIN_TMDB_API_ROOT       TMDB API root, with its version prefix
//                              (default "https://api.themoviedb.org/3")
//   TAVRIN_TMDB_IMAGE_ROOT     TMDB image host; "/t/p/{size}{path}" follows
//                              (default "https://image.tmdb.org")
//   TAVRIN_TRAKT_API_ROOT      Trakt API host (default "https://api.trakt.tv")
//   TAVRIN_TRAKT_BACKUP_ROOT   second Trakt API host, tried once after the first
//   TAVRIN_TRAKT_WEB_ROOT      Trakt web host of the authorisation page
//   TAVRIN_TMDB_DEFAULT_KEY    TMDB key used when the user set none
//   TAVRIN_TRAKT_CLIENT_ID     Trakt application client id
//   TAVRIN_TRAKT_CLIENT_SECRET Trakt application client secret
//
// A host variable that is empty counts as unset; a credential variable that
// is set replaces the build value even when empty.
//
// Threads: service_config() reads the environment and may be called from
// any thread (nothing in the program changes the environment while it runs).

#include <string>
#include <string_view>

namespace tavrin {

struct ServiceConfig {
    std::string tmdb_api_root;
    std::string tmdb_image_root;
    std::string trakt_api_root;
    std::string trakt_backup_root;
    std::string trakt_web_root;
    std::string tmdb_default_key;
    std::string trakt_client_id;
    std::string trakt_client_secret;
};

// The current configuration: built-in values overlaid by the environment.
// Trailing "/" of the hosts are removed so paths can be appended directly.
ServiceConfig service_config();

// The address of one TMDB image: image root, "/t/p/", size, file path.
std::string tmdb_image_url(std::string_view size, std::string_view file_path);

}  // namespace tavrin
