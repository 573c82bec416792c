#pragma once

// The Trakt account link (OAuth 2.0 authorisation-code grant with the
// program's "tavrin://oauth/trakt" return address) and the authenticated
// reads built on it.
//
// Every request goes to the primary API host and, when that fails for any
// reason, once to the backup host. The settings document is the only
// store of tokens: every operation reads it afresh and writes it once at
// its end, or not at all.
//
// A link attempt is bound to a random single-use `state` that the
// authorisation address carries and the return address hands back; the
// pending state lives in this process only, for ten minutes. Without it any
// page or program could hand over a code of another account.
//
// Every function blocks its calling thread (a runtime worker).

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_handle.h"
#include "core/json_util.h"
#include "platform/result.h"

namespace tavrin {

inline constexpr const char* kTraktRedirectUri = "tavrin://oauth/trakt";

enum class TokenRefresh { IfDue, Force };

// Whole seconds since the Unix epoch (0 before it).
using SecondsClock = std::function<int64_t()>;
int64_t unix_now();

// Whether the stored tokens are to be refreshed now: linked with both
// tokens, and forced or from one day before the stated expiry on.
bool trakt_refresh_due(const Json& config, TokenRefresh refresh, int64_t now);

// The settings document, refreshed and saved first when the rule fires.
// Refreshes are serialised across the process: a caller that arrives while
// one runs waits for it and gets its outcome. A forced refresh given the
// access token that was refused does nothing when the stored token is
// already another one (a refresh that ended meanwhile replaced it).
Result<Json> ensure_trakt_token(TokenRefresh refresh, const SecondsClock& clock = unix_now,
                                const std::optional<std::string>& refused_access_token = std::nullopt);

// Authenticated GET of a path (with its query) on the primary host, then
// the backup host; and on one given host.
Result<Json> trakt_api_get(const Json& config, std::string_view path);
Result<Json> trakt_api_get_at(std::string_view base, std::string_view path, const Json& config);
// The account check: "/users/settings?extended=browsing".
Result<Json> trakt_get_settings(const Json& config);

// Token POST to "/oauth/token" on the primary host, then the backup host;
// and on one given host. The result always holds a non-empty access_token.
Result<Json> trakt_token_request(const Json& body);
Result<Json> trakt_token_request_at(std::string_view base, const Json& body);

// The settings patch that stores a token reply (and, when given, the user
// name of an account check).
Json trakt_token_patch(const Json& token, const std::optional<Json>& user, int64_t now = unix_now());

// The authorisation page address with the given single-use state.
std::string trakt_authorize_url(std::string_view state);

// The pending link attempt of this process.
class TraktAuthAttempts {
public:
    static constexpr std::chrono::minutes kLifetime{10};

    // Starts a new attempt (replacing any pending one) and returns its state.
    static std::string begin();
    // True when state is the pending attempt's and still valid; that
    // attempt is then used up. A wrong state leaves it pending.
    static bool redeem(std::string_view state);
    // Test knob: shifts this process's idea of "now" for the lifetime check.
    static void advance_clock_for_tests(std::chrono::seconds by);
};

// Command bodies; each answers a response envelope.
Json open_trakt_auth_command(AppHandle& app);
Json complete_trakt_auth_command(const Json& payload);

}  // namespace tavrin
