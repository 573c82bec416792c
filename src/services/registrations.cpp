// What the outside services install into the settings store and the log.
// The library's link options name tavrin_services_registrations, so every
// program that links the services keeps this file and runs these
// initialisers, whether or not it calls into them.

#include "core/log.h"
#include "core/settings_store.h"
#include "services/icon_library.h"

extern "C" void tavrin_services_registrations() {}

namespace tavrin {
namespace {

// The TMDB key, Trakt's tokens and its client secret stay out of the logs.
const bool kSecretsNamed =
    (register_secret_settings({{"tmdbApiKey"}, {}}),
     register_secret_settings({{"traktAccessToken", "traktRefreshToken", "traktClientSecret"}, {}}), true);

const bool kDefaultsNamed = (register_default_settings({
                                 {"tmdbEnabled", false},
                                 {"tmdbApiKey", ""},
                                 {"carouselTmdbBackdrop", false},
                                 {"traktEnabled", false},
                                 {"traktClientId", ""},
                                 {"traktClientSecret", ""},
                                 {"traktAccessToken", ""},
                                 {"traktRefreshToken", ""},
                                 {"traktTokenCreatedAt", 0},
                                 {"traktExpiresIn", 0},
                                 {"traktUsername", ""},
                                 {"danmakuApiUrl", ""},
                                 {"danmakuEnabled", false},
                                 {"danmakuOpacity", 0.85},
                                 {"danmakuFontSize", 26},
                                 {"danmakuSpeed", 1.0},
                                 {"danmakuArea", 0.5},
                                 {"danmakuOffset", 0},
                                 {"danmakuBlockTop", false},
                                 {"danmakuBlockBottom", false},
                                 {"danmakuBlockScroll", false},
                                 {"iconLibraries", Json::array({kDefaultIconLibrary})},
                             }),
                             true);

}  // namespace
}  // namespace tavrin
