/*
 * Carries each request from a path to a JSON value or one error. emby_fetch first asks the
 * command's shared ServerHealth whether the server is already known to be failing, then sends, and
 * judges the outcome in order: transport, body, status, JSON. Failures that mean the server cannot
 * answer are written back to ServerHealth, which is how one slow server costs a command a single
 * wait. emby_fetch_with_limit runs the same call as a task and cancels it when the caller's time
 * is up.
 */
#include "emby/request.h"

#include <future>

#include "core/log.h"
#include "core/runtime.h"
#include "core/server_health.h"

namespace tavrin {
namespace {

constexpr size_t kErrorBodyChars = 160;

// Failures that say the server cannot answer now, rather than that one
// request went wrong: no reply at all, a connection not made in time, a
// stall, headers or a reply too slow. An error status, a bad body or a
// cancellation says nothing about the next request.
bool server_cannot_answer(ErrorKind kind) {
    // There is no default case, so each kind is sorted by hand. A kind missing from the list would
    // count as one request gone wrong and would not block later ones.
    switch (kind) {
        case ErrorKind::Unreachable:
        case ErrorKind::TimedOut:
        case ErrorKind::HeaderTimedOut:
        case ErrorKind::HeadersTooSlow:
        case ErrorKind::ReplyTooSlow:
        case ErrorKind::Stalled: return true;
        case ErrorKind::Other:
        case ErrorKind::Cancelled:
        case ErrorKind::TooLarge: return false;
    }
    return false;
}

// The Limit=N of a path's query, when it is a plain positive count.
std::optional<size_t> asked_limit(std::string_view path) {
    // Walks the query pair by pair and lets the first Limit decide. For
    // /Items?Recursive=true&Limit=48&Fields=x the first pair is passed over and the second gives
    // 48. The name must start the pair and match in case.
    size_t query = path.find('?');
    if (query == std::string_view::npos) return std::nullopt;
    std::string_view rest = path.substr(query + 1);
    while (!rest.empty()) {
        size_t amp = rest.find('&');
        std::string_view pair = rest.substr(0, amp);
        if (pair.starts_with("Limit=")) {
            std::string_view digits = pair.substr(6);
            // Nine digits reach 999999999 at most, which fits even a 32-bit size_t, so the sum
            // below cannot overflow.
            if (digits.empty() || digits.size() > 9) return std::nullopt;
            size_t n = 0;
            for (char c : digits) {
                if (c < '0' || c > '9') return std::nullopt;
                n = n * 10 + static_cast<size_t>(c - '0');
            }
            return n;
        }
        rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    }
    return std::nullopt;
}

}  // namespace

void cut_to_limit(Json& reply, std::string_view path) {
    auto limit = asked_limit(path);
    if (!limit) return;
    // Points into reply, so the erase below changes the caller's value in place. A reply with no
    // list in either spot is left alone.
    Json* list = reply.is_array() ? &reply : nullptr;
    if (reply.is_object()) {
        auto it = reply.find("Items");
        if (it != reply.end() && it->is_array()) list = &*it;
    }
    // With Limit=48 and 50 items sent, the last two go; a shorter list stays whole. Other members
    // of the object are not adjusted.
    if (list && list->size() > *limit) list->erase(list->begin() + static_cast<std::ptrdiff_t>(*limit), list->end());
}

const char* method_name(HttpMethod method) {
    switch (method) {
        case HttpMethod::Get: return "GET";
        case HttpMethod::Post: return "POST";
        case HttpMethod::Delete: return "DELETE";
    }
    return "GET";
}

std::string user_segment(const ServerConfig& config) { return url_encode(config.user_id); }

std::string auth_header() {
    return "MediaBrowser Client=\"Tavrin\", Device=\"Windows\", DeviceId=\"tavrin-velt\", Version=\"" +
           std::string(kEmbyClientVersion) + "\"";
}

HttpHeaders emby_headers(const ServerConfig& config) {
    HttpHeaders headers;
    headers.emplace_back("Content-Type", "application/json");
    headers.emplace_back("X-Emby-Authorization", auth_header());
    std::string token = config.token;
    if (fits_in_header(token)) headers.emplace_back("X-Emby-Token", std::move(token));
    return headers;
}

std::string normalize_server_url(std::string_view text) {
    // White space goes first, since a trailing blank would hide the slashes from the loop. Paths
    // here begin with a slash, so one left on the address would be doubled.
    std::string out = trim(text);
    while (!out.empty() && out.back() == '/') out.pop_back();
    return out;
}

// Narrower than server_cannot_answer: a time-out or stall stops later requests but does not count
// as no reply here.
bool emby_no_reply(const Error& error) { return error.kind() == ErrorKind::Unreachable; }

Result<Json> emby_fetch(const ServerConfig& config, HttpMethod method, std::string_view path,
                        const std::optional<Json>& body) {
    return emby_fetch(config, method, path, body, nullptr);
}

Result<Json> emby_fetch(const ServerConfig& config, HttpMethod method, std::string_view path,
                        const std::optional<Json>& body, std::shared_ptr<CancelToken> cancel) {
    const std::string& server = config.url;
    // A server this command already found unable to answer is not asked again.
    const std::shared_ptr<ServerHealth>& health = ServerHealthScope::current();
    // health is null when no scope is current; then nothing is remembered and each request is
    // sent.
    if (health)
        if (auto known = health->failure(server)) return std::move(*known);
    // Takes the kind apart from the error, because a body failure is stored under a newly built
    // error while its original kind decides whether it is recorded.
    auto remember = [&](ErrorKind kind, const Error& error) {
        if (health && server_cannot_answer(kind)) health->record_failure(server, error);
    };

    HttpRequest request;
    request.method = method_name(method);
    request.url = server + std::string(path);
    request.headers = emby_headers(config);
    // The token must not follow a redirect to another origin.
    request.origin_bound_headers = {"X-Emby-Token"};
    if (body) request.body = dump_json(*body);
    request.cancel = cancel;
    request.max_body_bytes = kMaxJsonReplyBytes;
    request.reply_timeout = json_reply_time_limit();

    auto sent = HttpClient::long_transfer().send(request);
    if (!sent) {
        // Recorded before the error is moved out on the next line.
        remember(sent.error().kind(), sent.error());
        return std::move(sent).error();
    }
    const HttpResponse& response = sent.value();
    // The headers can arrive and the body still fail. This comes before the status check, so a
    // partial body is neither parsed nor quoted in an HTTP error.
    if (response.body_error) {
        Error error(cut_short_message(*response.body_error));
        remember(response.body_error->kind(), error);
        return error;
    }
    std::string text = response.text();

    if (!response.success()) {
        // An abandoned request belongs to nobody any more: it stays silent.
        if (!(cancel && cancel->cancelled()))
            append_log("WARN",
                       "Emby request failed: HTTP " + std::to_string(response.status) + " " + std::string(path));
        // Not recorded in ServerHealth: the server did answer, so the command's next request is
        // still sent.
        return Error("HTTP " + std::to_string(response.status) + " " + take_chars(text, kErrorBodyChars));
    }
    // Blank text is not valid JSON and would fail the parse, though a success status without a
    // body is a normal answer to a POST.
    if (trim(text).empty()) return Json::object();
    auto reply = parse_json_checked(text);
    if (reply) cut_to_limit(*reply, path);
    return reply;
}

std::optional<Result<Json>> emby_fetch_with_limit(const ServerConfig& config, HttpMethod method, std::string path,
                                                  std::optional<Json> body, std::chrono::milliseconds limit) {
    // Shared by this function and the task, so the token lives until both are done with it.
    auto cancel = std::make_shared<CancelToken>();
    // Everything is captured by value because the task may still be running after this function
    // has returned at the limit; references to the caller's arguments would then dangle.
    auto future = spawn_task([config, method, path = std::move(path), body = std::move(body), cancel] {
        return emby_fetch(config, method, path, body, cancel);
    });
    if (auto done = wait_with_limit(future, limit)) return std::move(*done);
    // Reached only when the limit has passed. Cancelling ends the request early and also keeps an
    // error status that arrives afterwards out of the log.
    cancel->cancel();
    return std::nullopt;
}

// Both ids are encoded on their own, so a slash or an ampersand in one cannot change the path or
// the query. The path has no Limit, so cut_to_limit leaves this reply untouched.
Result<Json> get_playback_info(const ServerConfig& config, std::string_view item_id) {
    std::string path = "/Items/" + url_encode(item_id) + "/PlaybackInfo?UserId=" + user_segment(config);
    return emby_fetch(config, HttpMethod::Post, path, Json{{"DeviceProfile", Json::object()}});
}

}  // namespace tavrin
