#pragma once

// The HTTP layer every subsystem uses, over libcurl (hidden here). Three
// set-ups exist and must stay apart:
//   - long transfer (a peer whose replies can be large and slow, such as a
//     media library): no user agent, no total time-out (a large reply over a
//     slow line must still finish), but a 15 s connect time-out, 60 s for
//     the final response's headers, and a stall limit: a transfer that
//     moves under 1 byte/s for 30 s is abandoned. A server that trickles
//     its headers a few bytes at a time never stalls, so the header limit
//     is what ends it. Callers that parse the reply as JSON also bound the
//     whole reply (reply_timeout, kHttpJsonReplyTime);
//   - outside service: user agent "Tavrin/0.1.3 (Windows)", 20 s in total
//     from connecting until the whole body is read;
//   - plain: the client's defaults (no user agent, no time-out).
// All follow at most 10 redirects, only to http and https, use proxies from
// the environment and the system's CA store. Redirects are followed here,
// not by curl, so that headers bound to the first origin (an access token)
// are never sent to another host.
//
// Error messages never contain a full URL or a header value.
//
// Threads: a client is a value; send() may be called from any worker thread
// and blocks it. Cancel a transfer from another thread with CancelToken.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json_util.h"
#include "platform/result.h"

namespace tavrin {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// Set from any thread; the transfer aborts at its next progress tick and
// its connection is closed, not returned to a pool.
class CancelToken {
public:
    void cancel() { m_cancelled.store(true); }
    bool cancelled() const { return m_cancelled.load(); }

private:
    std::atomic<bool> m_cancelled{false};
};

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    HttpHeaders headers;  // sent as given; an empty value is sent as an empty header
    std::optional<std::string> body;
    // Names of headers (case-insensitive) dropped when a redirect leaves
    // the first request's scheme, host and port (https to http always does).
    // Authorization, Cookie and Proxy-Authorization are always treated so.
    std::vector<std::string> origin_bound_headers;
    // Time allowed from the start of send() until the headers of the final
    // response have arrived, redirects included (0 = none). Reading the
    // body afterwards is bounded only by the client's time-out and
    // reply_timeout.
    std::chrono::milliseconds header_timeout{0};
    // Time allowed from the start of send() until the whole body of the
    // final response has been read, redirects included (0 = none). Late
    // headers fail the send; a late body is a body_error.
    std::chrono::milliseconds reply_timeout{0};
    std::shared_ptr<CancelToken> cancel;
    // A body longer than this (declared or received) fails the request
    // before more of it is kept (0 = no cap).
    size_t max_body_bytes = 0;
};

struct HttpResponse {
    long status = 0;
    HttpHeaders headers;  // of the final response, names as sent
    std::string body;     // raw bytes
    std::string final_url;
    // Set when the status and headers arrived but reading the body failed
    // (connection lost before Content-Length, a broken chunk, the client's
    // time-out, a stall); body is then empty. Callers treat it as a failed
    // request: cut_short_message() says so.
    std::optional<Error> body_error;

    // The first header of that name (case-insensitive), or "".
    std::string header(std::string_view name) const;
    std::string content_type() const { return header("Content-Type"); }
    // The body decoded by the content type's charset: a byte-order mark
    // first, then the label; unknown labels decode as UTF-8 with U+FFFD.
    std::string text() const;
    bool success() const { return status >= 200 && status <= 299; }
};

enum class HttpSetup { LongTransfer, OutsideService, Plain };

class HttpClient {
public:
    explicit HttpClient(HttpSetup setup = HttpSetup::Plain);

    static HttpClient long_transfer() { return HttpClient(HttpSetup::LongTransfer); }
    static HttpClient outside_service() { return HttpClient(HttpSetup::OutsideService); }

    const std::string& user_agent() const { return m_user_agent; }
    std::chrono::milliseconds timeout() const { return m_timeout; }                  // 0 = none
    std::chrono::milliseconds connect_timeout() const { return m_connect_timeout; }  // 0 = curl's own
    std::chrono::milliseconds stall_time() const { return m_stall_time; }            // 0 = none
    // From the start of send() until the final response's headers (0 =
    // none); a request's own header_timeout, when shorter, comes first.
    std::chrono::milliseconds header_time() const { return m_header_time; }
    void set_user_agent(std::string ua) { m_user_agent = std::move(ua); }
    void set_timeout(std::chrono::milliseconds t) { m_timeout = t; }
    void set_connect_timeout(std::chrono::milliseconds t) { m_connect_timeout = t; }
    void set_stall_time(std::chrono::milliseconds t) { m_stall_time = t; }

    // Transport failures, refused redirects and cancellation are errors;
    // any HTTP status is a response.
    Result<HttpResponse> send(const HttpRequest& request) const;

private:
    std::string m_user_agent;
    std::chrono::milliseconds m_timeout{0};
    std::chrono::milliseconds m_connect_timeout{0};
    std::chrono::milliseconds m_stall_time{0};
    std::chrono::milliseconds m_header_time{0};
};

inline constexpr std::chrono::milliseconds kHttpConnectTimeout{15000};
inline constexpr std::chrono::milliseconds kHttpStallTime{30000};
// A busy server can take many seconds to build a large item query, but not
// a minute: past that a reply head is not coming.
inline constexpr std::chrono::milliseconds kHttpHeaderTime{60000};
// A JSON reply is rarely more than a few MB; two minutes carries one over a
// line of a few hundred kbit/s, while a server that drips a body slowly
// enough to pass the stall rule cannot hold a command for hours.
inline constexpr std::chrono::milliseconds kHttpJsonReplyTime{120000};
// Tests only: the same as scale_time_limits_for_testing (core/time_limits.h),
// which also scales the long-transfer limits of clients made after the
// call (connect, stall, headers) and json_reply_time_limit(); the stall
// rate stays 1 byte/s.
void scale_http_time_limits_for_testing(double factor);
// kHttpJsonReplyTime, scaled like the other long-transfer limits: the
// reply_timeout of a long-transfer request whose body is parsed as JSON.
std::chrono::milliseconds json_reply_time_limit();

// Whether a header may carry value as it is: no control character (DEL
// included) apart from tab.
bool fits_in_header(std::string_view value);

// The cap on a JSON reply body.
inline constexpr size_t kMaxJsonReplyBytes = size_t{64} * 1024 * 1024;

inline constexpr const char* kOutsideUserAgent = "Tavrin/0.1.3 (Windows)";

// The failures callers treat differently carry their ErrorKind: no HTTP
// reply at all is Unreachable (the name did not resolve, the connection was
// refused or found no route, or the server closed it without a word), the
// client's time-out TimedOut, a request's own header_timeout
// HeaderTimedOut, the long-transfer header limit HeadersTooSlow, a JSON
// reply's bound ReplyTooSlow (as a body_error too), a stall Stalled, and a
// cancelled transfer Cancelled. Every other failure of send() is a transport
// error of kind Other whose message is the HTTP layer's description of it.
inline constexpr const char* kHttpTimedOut = "request timed out";
inline constexpr const char* kHttpStalled = "the server stopped sending (under 1 byte/s for 30 s)";
inline constexpr const char* kHttpHeaderTimedOut = "timed out waiting for the response headers";
inline constexpr const char* kHttpHeadersTooSlow = "the server took longer than 60 s to send its response headers";
inline constexpr const char* kHttpReplyTooSlow = "the server took longer than 120 s to send its whole reply";
inline constexpr const char* kHttpCancelled = "request cancelled";

// The message of a request whose body failed after the headers came.
std::string cut_short_message(const Error& body_error);

// The outside-service client: product user agent, 20 s total.
Result<HttpClient> http_client();

}  // namespace tavrin
