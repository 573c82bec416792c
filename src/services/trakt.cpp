/*
 * Links a Trakt account through OAuth, keeps its tokens fresh and sends authorised reads. Linking
 * starts by storing a random state and opening the authorise page; the returned code is exchanged
 * for tokens only after that state has been redeemed. Later calls go through ensure_trakt_token,
 * which returns the current settings or runs one refresh that concurrent callers share. API and
 * token requests try the primary host and then the backup. Tokens live in the settings document,
 * while the pending attempt and the running refresh are process-wide state, each behind its own
 * mutex.
 */
#include "services/trakt.h"

#include <sys/random.h>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <random>

#include "core/envelope.h"
#include "core/http.h"
#include "core/log.h"
#include "core/settings_store.h"
#include "services/service_config.h"

namespace tavrin {
namespace {

HttpHeaders trakt_headers(const std::string& client_id) {
    return {{"Content-Type", "application/json"},
            {"Accept", "application/json"},
            {"trakt-api-version", "2"},
            {"trakt-api-key", client_id}};
}

// Keeps credentials on the host they were meant for when a reply redirects.
const std::vector<std::string> kOriginBound{"Authorization", "trakt-api-key"};

// Calls attempt once, or twice when the first call fails for whatever reason, an HTTP error status
// included. When both fail, the messages are joined as "A; backup host failed: B", so the primary
// host's cause is not lost.
template <typename Attempt>
Result<Json> primary_then_backup(Attempt attempt) {
    ServiceConfig services = service_config();
    auto first = attempt(services.trakt_api_root);
    if (first) return first;
    auto second = attempt(services.trakt_backup_root);
    if (second) return second;
    return Error(first.error().message() + "; backup host failed: " + second.error().message());
}

// Signed overflow is undefined in C++, so the limits are tested before subtracting, in a form that
// cannot overflow itself. With a at the maximum and b = -1, a exceeds max + b, and the maximum is
// returned.
int64_t saturating_sub(int64_t a, int64_t b) {
    if (b < 0 && a > std::numeric_limits<int64_t>::max() + b) return std::numeric_limits<int64_t>::max();
    if (b > 0 && a < std::numeric_limits<int64_t>::min() + b) return std::numeric_limits<int64_t>::min();
    return a - b;
}

// Yields 64 hex characters from 32 random bytes. getrandom may deliver fewer bytes than asked,
// hence the loop; if it stops early, all 32 bytes are drawn again from std::random_device.
std::string random_state() {
    unsigned char bytes[32];
    size_t filled = 0;
    while (filled < sizeof bytes) {
        ssize_t n = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
        if (n <= 0) break;
        filled += static_cast<size_t>(n);
    }
    if (filled < sizeof bytes) {
        std::random_device device;
        for (auto& b : bytes) b = static_cast<unsigned char>(device());
    }
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        // High half first, so byte 0xAF becomes "af".
        out.push_back(hex[b >> 4]);
        out.push_back(hex[b & 0xF]);
    }
    return out;
}

// Goes through all bytes and collects the differences instead of stopping at the first, so the
// time taken does not show how much of the text matched. Only a length difference returns early.
bool same_text(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// One started authorisation; its age is measured on the steady clock, so changes to the system
// time neither extend nor shorten it.
struct PendingAttempt {
    std::string state;
    std::chrono::steady_clock::time_point started;
};

// Guards both g_attempt and g_clock_shift. attempt_now reads the shift without locking, so its
// callers must already hold this mutex.
std::mutex g_attempt_mutex;
// There is room for one attempt only: starting another replaces it, and the state of the earlier
// page stops working.
std::optional<PendingAttempt> g_attempt;
std::chrono::seconds g_clock_shift{0};

std::chrono::steady_clock::time_point attempt_now() { return std::chrono::steady_clock::now() + g_clock_shift; }

// Reads user.username from the settings reply; a missing level or a value that is not a string
// gives an empty name.
std::string username_of(const Json& user) {
    const Json* name = user.is_object() ? &user : nullptr;
    if (name) name = member(*name, "user");
    if (name) name = member(*name, "username");
    return name && name->is_string() ? name->get<std::string>() : std::string();
}

// The two grants differ in one field, whose name is passed as key: "refresh_token" for a refresh,
// "code" for a first link. trakt_token_request_at looks up the same names when it collects
// secrets, so a new grant field must be added there too.
Json token_body(std::string_view grant, std::string_view key, const std::string& value) {
    ServiceConfig services = service_config();
    Json body = Json::object();
    body[std::string(key)] = value;
    body["client_id"] = services.trakt_client_id;
    body["client_secret"] = services.trakt_client_secret;
    body["redirect_uri"] = kTraktRedirectUri;
    body["grant_type"] = std::string(grant);
    return body;
}

}  // namespace

int64_t unix_now() {
    auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // A system clock set before 1970 gives a negative count, which is reported as 0.
    return seconds < 0 ? 0 : static_cast<int64_t>(seconds);
}

// A refresh needs an enabled link and both tokens; even Force does not get past that.
bool trakt_refresh_due(const Json& config, TokenRefresh refresh, int64_t now) {
    const Json* enabled = member(config, "traktEnabled");
    bool linked = enabled && enabled->is_boolean() && enabled->get<bool>() &&
                  !value_str(config, "traktAccessToken").empty() && !value_str(config, "traktRefreshToken").empty();
    if (!linked) return false;
    if (refresh == TokenRefresh::Force) return true;
    int64_t created = value_i64(config, "traktTokenCreatedAt").value_or(0);
    int64_t expires = value_i64(config, "traktExpiresIn").value_or(0);
    // A token without a known lifetime is refreshed only when forced.
    if (expires <= 0) return false;
    // Saturates because created comes from the settings document and could hold an extreme value.
    // Without a stored creation time created is 0, so the token looks very old and is due.
    int64_t age = now < 0 ? 0 : saturating_sub(now, created);
    // Due one day (86400 s) before expiry. A lifetime of 7776000 s (90 days) becomes due at an age
    // of 7689600 s (89 days); a lifetime of a day or less is due as soon as the token is issued.
    return age >= expires - 86400;
}

// Builds only the Trakt keys, to be merged over the existing settings. Without a user the name is
// written as empty, so a caller that wants to keep the stored name must erase that key first.
Json trakt_token_patch(const Json& token, const std::optional<Json>& user, int64_t now) {
    Json patch = Json::object();
    patch["traktEnabled"] = true;
    patch["traktClientId"] = service_config().trakt_client_id;
    patch["traktClientSecret"] = "";
    patch["traktAccessToken"] = value_str(token, "access_token");
    patch["traktRefreshToken"] = value_str(token, "refresh_token");
    // The server's own creation time is preferred; the local time fills in when the reply has
    // none.
    patch["traktTokenCreatedAt"] = value_i64(token, "created_at").value_or(now < 0 ? 0 : now);
    patch["traktExpiresIn"] = value_i64(token, "expires_in").value_or(0);
    patch["traktUsername"] = user ? username_of(*user) : std::string();
    return patch;
}

Result<Json> trakt_api_get_at(std::string_view base, std::string_view path, const Json& config) {
    auto client = http_client();
    if (!client) return Error(client.error().message());
    HttpRequest request;
    request.url = std::string(base) + std::string(path);
    request.headers = trakt_headers(service_config().trakt_client_id);
    request.headers.emplace_back("Authorization", "Bearer " + value_str(config, "traktAccessToken"));
    request.origin_bound_headers = kOriginBound;

    request.max_body_bytes = kMaxJsonReplyBytes;

    auto sent = client->send(request);
    if (!sent)
        return Error("Trakt GET " + std::string(path) + " failed on " + std::string(base), std::move(sent).error());
    // The headers arrived but the body broke off. This is tested before the status, so a partial
    // body is never parsed, even under a success status.
    if (sent->body_error)
        return Error("Trakt GET " + std::string(path) + " failed on " + std::string(base),
                     Error(cut_short_message(*sent->body_error)));
    std::string body = sent->text();
    if (!sent->success())
        return Error(compact_remote_error("Trakt", static_cast<uint16_t>(sent->status), body,
                                          {value_str(config, "traktAccessToken")}) +
                     " on " + std::string(path));
    // A successful reply without content becomes JSON null rather than a parse error.
    if (is_blank(body)) return Json(nullptr);
    auto parsed = parse_json_checked(body);
    if (!parsed) return std::move(parsed).error();
    return std::move(*parsed);
}

Result<Json> trakt_api_get(const Json& config, std::string_view path) {
    return primary_then_backup([&](const std::string& base) { return trakt_api_get_at(base, path, config); });
}

// Serves both as the check that an access token works and as the source of the user name.
Result<Json> trakt_get_settings(const Json& config) {
    return trakt_api_get(config, "/users/settings?extended=browsing");
}

Result<Json> trakt_token_request_at(std::string_view base, const Json& body) {
    auto client = http_client();
    if (!client) return Error(client.error().message());
    HttpRequest request;
    request.method = "POST";
    request.url = std::string(base) + "/oauth/token";
    request.headers = trakt_headers(service_config().trakt_client_id);
    request.origin_bound_headers = kOriginBound;
    request.body = dump_json(body);

    request.max_body_bytes = kMaxJsonReplyBytes;

    auto sent = client->send(request);
    if (!sent) return Error("Trakt token request failed on " + std::string(base), std::move(sent).error());
    if (sent->body_error)
        return Error("Trakt token request failed on " + std::string(base), Error(cut_short_message(*sent->body_error)));
    std::string text = sent->text();
    if (!sent->success()) {
        // The request carried the client secret and a code or refresh token;
        // a reply that echoes it must not put them on the page.
        std::vector<std::string> secrets;
        for (const char* name : {"client_secret", "refresh_token", "code"}) secrets.push_back(value_str(body, name));
        return Error(compact_remote_error("Trakt token", static_cast<uint16_t>(sent->status), text, secrets));
    }
    // An unreadable reply is treated as an empty object, so it ends in the same missing-token
    // error as a reply without the field.
    Json reply = parse_json(text).value_or(Json::object());
    if (value_str(reply, "access_token").empty()) return Error("Trakt did not return an access token.");
    return reply;
}

Result<Json> trakt_token_request(const Json& body) {
    return primary_then_backup([&](const std::string& base) { return trakt_token_request_at(base, body); });
}

namespace {

Result<Json> refresh_trakt_token(const Json& config, const SecondsClock& clock) {
    auto token =
        trakt_token_request(token_body("refresh_token", "refresh_token", value_str(config, "traktRefreshToken")));
    if (!token) return std::move(token).error();

    // The new access token is merged into a copy in memory, so the account check runs with it
    // before anything is saved.
    Json checked = config;
    merge_object(checked, trakt_token_patch(*token, std::nullopt, clock()));
    auto user = trakt_get_settings(checked);
    if (!user) {
        // The server may already have retired the old refresh token, so the
        // new tokens are kept even though the account check failed; only
        // the user name stays as it was.
        Json patch = trakt_token_patch(*token, std::nullopt, clock());
        patch.erase("traktUsername");
        auto saved = write_config(std::move(patch));
        if (!saved) append_log("WARN", "Save refreshed Trakt token failed: " + saved.error().message());
        return std::move(user).error();
    }
    return write_config(trakt_token_patch(*token, std::move(user).value(), clock()));
}

// A refresh token is single-use: two refreshes at once would spend it twice
// and the loser's refusal could unlink the account. One refresh runs at a
// time; callers that arrive meanwhile wait for it and share its outcome.
struct RefreshFlight {
    // Guards the fields below. It is not held during the network requests, so late callers can get
    // in and wait.
    std::mutex mutex;
    std::condition_variable done;
    bool running = false;
    uint64_t finished = 0;  // counts completed refreshes
    // Empty until the first refresh ends. Waiters read it only after finished has changed, by
    // which time it is set.
    std::optional<Result<Json>> outcome;
};

RefreshFlight& refresh_flight() {
    static RefreshFlight* flight = new RefreshFlight;  // never destroyed: workers may outlive statics
    return *flight;
}

}  // namespace

// A caller that finds a refresh running waits for it, whether or not its own check would have
// called for one. Otherwise it decides from the stored settings and, if a refresh is due, becomes
// the one that runs it.
Result<Json> ensure_trakt_token(TokenRefresh refresh, const SecondsClock& clock,
                                const std::optional<std::string>& refused_access_token) {
    RefreshFlight& flight = refresh_flight();
    std::unique_lock lock(flight.mutex);
    if (flight.running) {
        uint64_t seen = flight.finished;
        // Waits on the counter, not on running: a further refresh could start before this thread
        // wakes, and running would be true again. The outcome is copied into the return value
        // while the lock is still held.
        flight.done.wait(lock, [&] { return flight.finished != seen; });
        return *flight.outcome;
    }
    // Read under the lock, so a caller arriving after a refresh sees the tokens that refresh
    // saved. With a refused token "A" and a stored "B", the settings are returned without a
    // request.
    Json config = read_config_raw();
    if (!trakt_refresh_due(config, refresh, clock())) return config;
    // The refused token was replaced by a refresh that ended meanwhile.
    if (refresh == TokenRefresh::Force && refused_access_token &&
        value_str(config, "traktAccessToken") != *refused_access_token)
        return config;
    flight.running = true;
    lock.unlock();

    Result<Json> outcome = Error("Trakt refresh failed.");
    try {
        outcome = refresh_trakt_token(config, clock);
    } catch (...) {
        // Waiters must never be left behind; the error is theirs too.
        outcome = Error("Trakt refresh failed: unexpected error.");
    }

    // The outcome is stored before the counter moves, both under the lock, so a woken waiter finds
    // the result that belongs to the new count.
    lock.lock();
    flight.outcome = outcome;
    flight.running = false;
    ++flight.finished;
    lock.unlock();
    flight.done.notify_all();
    return outcome;
}

// The redirect address is the constant that token_body also sends; OAuth requires the two to match
// when the code is exchanged.
std::string trakt_authorize_url(std::string_view state) {
    ServiceConfig services = service_config();
    return services.trakt_web_root +
           "/oauth/authorize?response_type=code&client_id=" + url_encode(services.trakt_client_id) +
           "&redirect_uri=" + url_encode(kTraktRedirectUri) + "&state=" + url_encode(state);
}

std::string TraktAuthAttempts::begin() {
    std::string state = random_state();
    std::lock_guard lock(g_attempt_mutex);
    g_attempt = PendingAttempt{state, attempt_now()};
    return state;
}

// A state works once: success clears the attempt, so repeating the same reply fails. A wrong or
// empty state leaves the attempt pending, and the right one can still arrive within kLifetime.
bool TraktAuthAttempts::redeem(std::string_view state) {
    std::lock_guard lock(g_attempt_mutex);
    if (!g_attempt) return false;
    if (attempt_now() - g_attempt->started > kLifetime) {
        g_attempt.reset();
        return false;
    }
    if (state.empty() || !same_text(state, g_attempt->state)) return false;
    g_attempt.reset();
    return true;
}

void TraktAuthAttempts::advance_clock_for_tests(std::chrono::seconds by) {
    std::lock_guard lock(g_attempt_mutex);
    g_clock_shift += by;
}

Json open_trakt_auth_command(AppHandle& app) {
    ServiceConfig services = service_config();
    if (services.trakt_client_id.empty() || services.trakt_client_secret.empty())
        return fail("Open Trakt auth failed: Trakt client is not configured.");
    // Runs after the configuration check, so a call that cannot proceed does not replace an
    // attempt already pending.
    std::string url = trakt_authorize_url(TraktAuthAttempts::begin());
    auto opened = app.open_url(url);
    if (!opened) return fail("Open Trakt auth failed: " + opened.error().message());
    return ok("Trakt auth opened.", nullptr);
}

Json complete_trakt_auth_command(const Json& payload) {
    std::string code = trim(value_str(payload, "code"));
    if (code.empty()) return fail("Missing Trakt code.");
    // Redeemed before the code is exchanged, so if a later step fails the user has to open the
    // authorise page again. The blank-code exit above comes earlier and leaves the attempt usable.
    if (!TraktAuthAttempts::redeem(value_str(payload, "state"))) return fail("Trakt auth state mismatch.");

    auto token = trakt_token_request(token_body("authorization_code", "code", code));
    if (!token) return fail(token.error());

    Json config = read_config_raw();
    // Merged in memory only. Unlike a refresh, a first link is saved only once the account check
    // has passed, so a failure here leaves the stored settings unchanged.
    merge_object(config, trakt_token_patch(*token, std::nullopt));
    auto user = trakt_get_settings(config);
    if (!user) return fail("Trakt account verification failed: " + user.error().message());

    std::string username = username_of(*user);
    auto saved = write_config(trakt_token_patch(*token, std::move(user).value()));
    if (!saved) return fail("Save Trakt token failed: " + saved.error().message());
    return ok("Trakt linked: " + username, std::move(saved).value());
}

}  // namespace tavrin
