// What the media-server client installs into the settings store and the
// log. The library's link options name tavrin_emby_registrations, so every
// program that links the client keeps this file and runs these
// initialisers, whether or not it calls into the client: a program that
// links it always reads the same settings document.

#include "core/log.h"
#include "core/settings_store.h"
#include "emby/profiles.h"

extern "C" void tavrin_emby_registrations() {}

namespace tavrin {
namespace {

// The store's documents carry the active server's session keys from the
// first read on.
const bool kProjectionInstalled = (set_settings_projection(&current_server_config), true);

// Every server's token, and the active one's copy, stay out of the logs,
// and so does the token header the server is sent.
const bool kSecretsNamed = (register_secret_settings({{"embyAccessToken"}, {{"servers", "accessToken"}}}),
                            register_secret_marker("X-Emby-Token: "), true);

const bool kDefaultsNamed = (register_default_settings({
                                 {"embyServerUrl", ""},
                                 {"embyUsername", ""},
                                 {"embyUserId", ""},
                                 {"embyAccessToken", ""},
                                 {"lastLoginAt", ""},
                                 {"activeServerId", ""},
                                 {"servers", Json::array()},
                                 {"watchlistIds", Json::array()},
                                 {"aggregateSearchEnabled", false},
                                 {"aggregateContinueWatchingEnabled", false},
                                 {"aggregateFavoritesEnabled", false},
                             }),
                             true);

}  // namespace
}  // namespace tavrin
