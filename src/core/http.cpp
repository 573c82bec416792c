/*
 * Sends an HTTP request through libcurl, follows its redirects and returns either the final
 * response or an error. HttpClient::send checks the request, sets the deadlines once and calls
 * perform_hop for each address in the chain. perform_hop drives one transfer, and curl's callbacks
 * fill the Transfer that send reads afterwards to choose between error, next hop and answer. A
 * failure before the response head is complete becomes an Error; once the final head has arrived,
 * a timeout, stall or connection failure is reported in body_error beside the status and headers.
 */
#include "core/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <deque>
#include <mutex>

#include "core/charset.h"
#include "core/http_syntax.h"
#include "core/json_util.h"
#include "core/time_limits.h"
#include "core/url.h"

// One easy handle per hop, driven by a private multi handle so that the
// sending thread wakes at least every kPollInterval to look at its cancel
// token and header deadline: a cancelled or late transfer is dropped at
// once rather than at curl's next once-a-second progress call. Redirects
// are followed here, not by curl, so each hop's headers can be chosen.

namespace tavrin {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPollInterval = std::chrono::milliseconds(50);
// The whole exchange of the OutsideService setup.
constexpr std::chrono::milliseconds kOutsideServiceTime{20000};
// Ten redirects are followed; send refuses the eleventh, so a chain makes at most eleven
// exchanges.
constexpr int kMaxRedirects = 10;
// No sane response head comes near this; a larger one is refused before
// it can use up memory.
constexpr size_t kMaxHeaderBytes = 256 * 1024;

// The client's own limits pass through here once, when it is built, while json_reply_time_limit
// asks anew at each call. A request's header_timeout and reply_timeout are taken as given.
std::chrono::milliseconds scaled(std::chrono::milliseconds limit) { return scaled_time_limit(limit); }

struct EasyDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct MultiDeleter {
    void operator()(CURLM* h) const { curl_multi_cleanup(h); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

void global_init() {
    // curl_global_init has to finish before the first handle is made, and not every libcurl build
    // lets several threads run it at once. call_once makes later senders wait for the first.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The one place where curl's codes become errors: their kind and their
// message. Messages name what failed, never the address or a header value
// (curl's error buffer would).
Error curl_error(CURLcode code) {
    using enum ErrorKind;
    switch (code) {
        case CURLE_UNSUPPORTED_PROTOCOL: return Error("unsupported URL scheme");
        case CURLE_URL_MALFORMAT: return Error("invalid URL");
        case CURLE_COULDNT_RESOLVE_PROXY: return Error(Unreachable, "could not resolve the proxy");
        case CURLE_COULDNT_RESOLVE_HOST: return Error(Unreachable, "could not resolve the host");
        case CURLE_COULDNT_CONNECT: return Error(Unreachable, "could not connect to the server");
        case CURLE_WEIRD_SERVER_REPLY: return Error("the server sent an invalid HTTP response");
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM: return Error("HTTP/2 protocol error");
        // The connection ended before the promised length, for example 60 bytes after a
        // Content-Length of 100.
        case CURLE_PARTIAL_FILE: return Error("connection closed before the whole body arrived");
        case CURLE_OPERATION_TIMEDOUT: return Error(TimedOut, kHttpTimedOut);
        case CURLE_SSL_CONNECT_ERROR: return Error("TLS handshake failed");
        case CURLE_PEER_FAILED_VERIFICATION: return Error("the server's TLS certificate could not be verified");
        case CURLE_SSL_CACERT_BADFILE: return Error("the system's CA certificates could not be loaded");
        case CURLE_GOT_NOTHING: return Error(Unreachable, "the server closed the connection without a response");
        case CURLE_SEND_ERROR: return Error("connection failed while sending the request");
        case CURLE_RECV_ERROR: return Error("connection failed while receiving the response");
        case CURLE_BAD_CONTENT_ENCODING: return Error("the response body has an invalid content encoding");
        case CURLE_ABORTED_BY_CALLBACK: return Error(Cancelled, kHttpCancelled);
        case CURLE_OUT_OF_MEMORY: return Error("out of memory");
        default: return Error(std::string("HTTP transfer failed: ") + curl_easy_strerror(code));
    }
}

// A failure before the response head was complete. curl's codes here mean
// something narrower than their general text: the scheme was checked before
// sending, so "unsupported protocol" is a reply without an HTTP status line
// (curl takes it for HTTP/0.9), and running out of memory is its refusal
// of an oversized header line.
Error head_failure(CURLcode code) {
    switch (code) {
        // CURLE_OK can get here too: the transfer ended normally, but no head with a status of 200
        // or more was completed.
        case CURLE_OK:
        case CURLE_WEIRD_SERVER_REPLY: return Error("the server sent an invalid HTTP response");
        case CURLE_UNSUPPORTED_PROTOCOL:
            return Error("the server's reply has no valid HTTP status line (HTTP/0.9 or not HTTP)");
        case CURLE_OUT_OF_MEMORY: return Error("the server's response headers are too large");
        default: return curl_error(code);
    }
}

Error cancelled_error() { return Error(ErrorKind::Cancelled, kHttpCancelled); }
Error stalled_error() { return Error(ErrorKind::Stalled, kHttpStalled); }
Error reply_too_slow_error() { return Error(ErrorKind::ReplyTooSlow, kHttpReplyTooSlow); }

// Whole mebibytes are shortened and anything else stays exact: 5242880 gives "5 MiB", 1500 gives
// "1500 bytes".
std::string byte_size_text(size_t bytes) {
    constexpr size_t kMiB = 1024 * 1024;
    if (bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
    return std::to_string(bytes) + " bytes";
}

using http_syntax::is_token;
using http_syntax::trim_ows;

bool has_header(const HttpHeaders& headers, std::string_view name) {
    for (const auto& [n, v] : headers)
        if (ascii_iequals(n, name)) return true;
    return false;
}

// Erases every entry of that name, not just the first, since the list can hold duplicates.
void remove_headers(HttpHeaders& headers, std::string_view name) {
    std::erase_if(headers, [&](const auto& h) { return ascii_iequals(h.first, name); });
}

// What one hop's callbacks share with the loop that drives it.
struct Transfer {
    // Borrowed from the request, which has to outlive the hop; null means the transfer cannot be
    // cancelled.
    const CancelToken* cancel = nullptr;
    std::optional<Clock::time_point> header_deadline;         // the request's own
    std::optional<Clock::time_point> client_header_deadline;  // the client's
    // Unlike the two header deadlines, this one keeps running after the head is complete, until
    // the last body byte.
    std::optional<Clock::time_point> reply_deadline;
    // Stays 0 when the status line has no readable code, which keeps headers_done false.
    long status = 0;
    HttpHeaders headers;
    bool headers_done = false;
    bool skip_body = false;  // a redirect we follow: its body is not wanted
    std::string body;
    size_t max_body = 0;  // 0 = no cap
    bool body_too_large = false;
    // Adds up over the whole hop, interim heads and trailers included, so a long run of 1xx
    // replies meets the cap as well.
    size_t header_bytes = 0;
    bool headers_too_large = false;
    // Every byte that moved in either direction, for the stall check.
    uint64_t received = 0;
    // Taken from curl's progress call, because no other callback here sees the bytes of an upload.
    uint64_t sent = 0;
    // Written by on_progress to record why it stopped curl; perform_hop copies it into its
    // outcome. Stalled is decided in perform_hop, not by check().
    enum class Abort { None, Cancelled, HeaderTimedOut, HeadersTooSlow, ReplyTooSlow, Stalled } abort = Abort::None;

    Abort check() const {
        // The order sets which cause is reported when several apply: cancellation first, then the
        // request's header deadline, the client's, and the reply deadline last.
        if (cancel && cancel->cancelled()) return Abort::Cancelled;
        const auto now = Clock::now();
        if (!headers_done) {
            if (header_deadline && now >= *header_deadline) return Abort::HeaderTimedOut;
            if (client_header_deadline && now >= *client_header_deadline) return Abort::HeadersTooSlow;
        }
        if (reply_deadline && now >= *reply_deadline) return Abort::ReplyTooSlow;
        return Abort::None;
    }

    // The nearest deadline still to come, for the loop's wake-up.
    std::optional<Clock::time_point> next_deadline() const {
        // With a reply deadline at 30 s and a header deadline at 10 s, this gives 10 s until the
        // head is complete and 30 s from then on.
        std::optional<Clock::time_point> next = reply_deadline;
        if (!headers_done)
            for (const auto& d : {header_deadline, client_header_deadline})
                if (d && (!next || *d < *next)) next = d;
        return next;
    }
};

bool is_redirect_status(long status) {
    // Other 3xx codes, such as 300 and 304, are handed to the caller as final answers even when
    // they carry a Location.
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The first match wins, and a missing header looks the same as an empty one. on_header relies on
// that: a redirect with an empty Location is not followed.
std::string header_value(const HttpHeaders& headers, std::string_view name) {
    for (const auto& [n, v] : headers)
        if (ascii_iequals(n, name)) return v;
    return {};
}

// curl passes one complete header line per call and ends the transfer with a write error when the
// return value differs from the length. That code doesn't tell why, so the reason is left in a
// flag which send reads before the code.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const size_t length = size * count;
    t.received += length;
    t.header_bytes += length;
    if (t.header_bytes > kMaxHeaderBytes) {
        t.headers_too_large = true;
        return 0;
    }
    std::string_view line(data, length);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
        // A new status line: an interim 1xx reply's headers are forgotten.
        t.headers.clear();
        t.status = 0;
        size_t space = line.find(' ');
        if (space != std::string_view::npos) {
            // Reads at most three digits after the first space: "HTTP/1.1 404 Not Found" goes
            // through 4 and 40 to 404. HTTP/2 status lines, which have no reason phrase, work the
            // same way.
            for (size_t i = space + 1; i < line.size() && i < space + 4 && line[i] >= '0' && line[i] <= '9'; ++i)
                t.status = t.status * 10 + (line[i] - '0');
        }
    } else if (t.headers_done) {
        // Trailers of a chunked body: not part of the response's headers.
    } else if (line.empty()) {
        // The blank line after an interim reply does not complete the head, so the header
        // deadlines keep running until the final one.
        if (t.status >= 200) {
            t.headers_done = true;
            t.skip_body = is_redirect_status(t.status) && !header_value(t.headers, "Location").empty();
            // A declared length beyond the cap fails before any of it is read.
            if (!t.skip_body && t.max_body > 0) {
                const std::string declared = header_value(t.headers, "Content-Length");
                char* end = nullptr;
                // The number counts only if it fills the whole value; otherwise the check is left
                // to on_body's running total. With a cap of 1000, "1500" is refused here. A number
                // too big for the type comes back as the largest value and is refused too.
                unsigned long long n = std::strtoull(declared.c_str(), &end, 10);
                if (!declared.empty() && end && *end == '\0' && n > t.max_body) {
                    t.body_too_large = true;
                    return 0;
                }
            }
        }
    } else if ((line.front() == ' ' || line.front() == '\t') && !t.headers.empty()) {
        t.headers.back().second += " " + std::string(trim_ows(line));  // obsolete line folding
    } else {
        // Splits at the first colon only, so a value may hold colons itself, as an address with a
        // port does. A line without a colon is ignored.
        size_t colon = line.find(':');
        if (colon != std::string_view::npos)
            t.headers.emplace_back(std::string(trim_ows(line.substr(0, colon))),
                                   std::string(trim_ows(line.substr(colon + 1))));
    }
    return length;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    t.received += size * count;
    if (t.skip_body) return 0;  // ends the hop; the connection is not reused
    // Tested before appending, so the stored body stays within the cap: with a cap of 1000 and 900
    // bytes held, a block of 200 is refused whole.
    if (t.max_body > 0 && t.body.size() + size * count > t.max_body) {
        t.body_too_large = true;
        return 0;
    }
    t.body.append(data, size * count);
    return size * count;
}

// A nonzero return makes curl end the transfer as aborted by callback. The reason is stored in
// t.abort first, because that curl code alone can't tell a cancellation from a missed deadline.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulnow) {
    auto& t = *static_cast<Transfer*>(user);
    t.sent = static_cast<uint64_t>(ulnow);
    t.abort = t.check();
    return t.abort == Transfer::Abort::None ? 0 : 1;
}

// Only borrows the headers and body, which are locals of send. They must stay unchanged until
// perform_hop returns, since curl reads the body from the caller's memory without copying it.
struct Hop {
    std::string method;
    std::string url;
    const HttpHeaders* headers;
    const std::optional<std::string>* body;
};

// Look at abort before code: when the loop stops a transfer itself, code is still CURLE_OK, so
// that value alone does not mean success.
struct HopOutcome {
    CURLcode code = CURLE_OK;
    Transfer::Abort abort = Transfer::Abort::None;
};

HeaderList build_header_list(const Hop& hop) {
    curl_slist* list = nullptr;
    // curl_slist_append copies the text, so the temporary strings passed in may go away at once.
    auto add = [&](const std::string& line) { list = curl_slist_append(list, line.c_str()); };
    for (const auto& [name, value] : *hop.headers) {
        // curl drops "Name:" as a request to remove a header; "Name;" sends it empty.
        add(value.empty() ? name + ";" : name + ": " + value);
    }
    // Given without a value, the line removes the header. Otherwise curl may announce a larger
    // body with "Expect: 100-continue" and hold it back while waiting for the server's go-ahead.
    if (!has_header(*hop.headers, "Expect")) add("Expect:");
    // A body posted without a type must not be labelled as a form.
    if ((hop.body->has_value() || hop.method == "POST") && !has_header(*hop.headers, "Content-Type"))
        add("Content-Type:");
    return HeaderList(list);
}

void set_method(CURL* easy, const Hop& hop) {
    const auto& body = *hop.body;
    if (body) {
        // The explicit size lets the body contain NUL bytes; without it curl would measure the
        // data with strlen.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body->data());
        // Setting POSTFIELDS has already turned the request into a POST; this replaces only the
        // verb, so a PUT or PATCH sends its body the same way.
        if (hop.method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
    } else if (hop.method == "GET") {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else if (hop.method == "HEAD") {
        // Naming HEAD through CUSTOMREQUEST would change only the verb, and curl would then wait
        // for a body that a HEAD reply doesn't have.
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (hop.method == "POST") {
        // An empty POST still says "Content-Length: 0"; some servers insist.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, "");
    } else {
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
    }
}

// An empty total_deadline or a zero stall_time switches that limit off, while a zero
// connect_timeout leaves curl's default in force. The connect and stall limits start again at each
// hop; the total deadline is shared by the whole chain.
struct HopLimits {
    std::optional<Clock::time_point> total_deadline;
    std::chrono::milliseconds connect_timeout{0};
    std::chrono::milliseconds stall_time{0};
};

// True when fewer bytes moved in the last stall_time than one a second
// would give (at least one byte). samples holds (time, bytes so far)
// pairs, oldest first; the caller appends one per wake-up.
bool stalled(std::deque<std::pair<Clock::time_point, uint64_t>>& samples, std::chrono::milliseconds stall_time) {
    // Needs at least one sample. The loop below drops old samples until the first is the newest
    // one that is at least stall_time old, so the bytes are compared over the full span or
    // slightly more.
    const auto now = samples.back().first;
    const auto since = now - stall_time;
    while (samples.size() > 1 && samples[1].first <= since) samples.pop_front();
    if (samples.front().first > since) return false;  // not watched that long yet
    // A stall_time of 60 s wants 60 bytes: 40 in that span is a stall, 60 is not. For 500 ms the
    // division gives 0, which would make a stall impossible, hence the minimum of 1.
    const uint64_t wanted = std::max<uint64_t>(1, static_cast<uint64_t>(stall_time.count() / 1000));
    return samples.back().second - samples.front().second < wanted;
}

// Runs one request/response exchange to its end, abort or failure.
Result<HopOutcome> perform_hop(const Hop& hop, Transfer& t, const std::string& user_agent, const HopLimits& limits) {
    const auto& total_deadline = limits.total_deadline;
    // Both handles are new for each hop, so no option, connection or cookie carries over from the
    // previous address.
    EasyHandle easy(curl_easy_init());
    MultiHandle multi(curl_multi_init());
    if (!easy || !multi) return Error("could not create an HTTP transfer");
    CURL* h = easy.get();

    curl_easy_setopt(h, CURLOPT_URL, hop.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps curl from using signals for its timeouts, which would be unsafe in a program with
    // several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
    // Keeps a proxy's answer to CONNECT away from on_header. Its 200 and blank line would
    // otherwise complete the head before the real server had replied.
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
#ifdef _WIN32
    // Lets a curl built with OpenSSL verify servers against the Windows certificate store.
    curl_easy_setopt(h, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
#endif
    if (!user_agent.empty()) curl_easy_setopt(h, CURLOPT_USERAGENT, user_agent.c_str());
    if (limits.connect_timeout.count() > 0)
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect_timeout.count()));
    if (total_deadline) {
        // A later hop gets only what is left: of 20000 ms, a first hop of 3000 ms leaves 17000.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*total_deadline - Clock::now()).count();
        // Zero must not reach curl, which reads it as "no limit". The outcome returned here has no
        // complete head, so send reports it as a timeout.
        if (left <= 0) return HopOutcome{CURLE_OPERATION_TIMEDOUT, Transfer::Abort::None};
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(left));
    }
    // curl keeps only the pointer to this list, so the list must live until the transfer is over.
    HeaderList header_list = build_header_list(hop);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list.get());
    set_method(h, hop);

    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    // All three callbacks get the same Transfer. They run on this thread, inside
    // curl_multi_perform, so its fields need no lock.
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
    // curl leaves the progress callback uncalled unless this is switched off.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);

    if (curl_multi_add_handle(multi.get(), h) != CURLM_OK) return Error("could not start an HTTP transfer");
    HopOutcome outcome;
    // The first sample is taken before connecting, so time spent on name lookup and connecting
    // counts towards a stall.
    std::deque<std::pair<Clock::time_point, uint64_t>> samples{{Clock::now(), 0}};
    for (;;) {
        int running = 0;
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
            // A multi handle failure has no CURLcode of its own, so this one stands for it and
            // send reports it as a failed transfer.
            outcome.code = CURLE_FAILED_INIT;
            break;
        }
        if (running == 0) {
            int left = 0;
            // With a multi handle the result of a transfer comes only through this message queue;
            // curl_multi_perform's return value says nothing about it.
            while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left))
                if (msg->msg == CURLMSG_DONE) outcome.code = msg->data.result;
            outcome.abort = t.abort;
            break;
        }
        if ((outcome.abort = t.check()) != Transfer::Abort::None) break;
        // Comes after check(), so a cancellation or a missed deadline is reported in preference to
        // a stall.
        if (limits.stall_time.count() > 0) {
            samples.emplace_back(Clock::now(), t.received + t.sent);
            if (stalled(samples, limits.stall_time)) {
                outcome.abort = Transfer::Abort::Stalled;
                break;
            }
        }
        auto wait = kPollInterval;
        if (auto deadline = t.next_deadline()) {
            auto until = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
            // A deadline 20 ms away gives a wait of 20 ms, one 400 ms away the usual 50. One that
            // is less than a millisecond off, or has just passed, gives 1, so the loop neither
            // spins nor passes a negative time to curl. The total deadline isn't considered here
            // because curl enforces it itself.
            wait = std::clamp(until, std::chrono::milliseconds(1), wait);
        }
        // Returns early when a socket is ready and, unlike curl_multi_wait, also sleeps while
        // there is no socket yet, as during a name lookup.
        curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(wait.count()), nullptr);
    }
    // Removing an unfinished transfer closes its connection.
    curl_multi_remove_handle(multi.get(), h);
    return outcome;
}

// The Location of a redirect resolved against the address that sent it.
std::optional<ParsedUrl> resolve_location(const std::string& base, const std::string& location) {
    // A Location that parse_url accepts by itself is used as it is. Anything else is joined to the
    // base by curl: "c" sent from the path /a/b leads to /a/c.
    if (auto absolute = parse_url(location)) return absolute;
    UrlHandle u(curl_url());
    if (!u || curl_url_set(u.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK) return std::nullopt;
    // Setting a relative address on a handle that already holds one resolves it against that one.
    // Schemes unknown to curl are let through so that send can refuse them by name instead of
    // treating the Location as unusable.
    if (curl_url_set(u.get(), CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE) !=
        CURLUE_OK)
        return std::nullopt;
    char* joined = nullptr;
    if (curl_url_get(u.get(), CURLUPART_URL, &joined, CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return std::nullopt;
    // The joined text belongs to curl, so it is copied before being released with curl_free.
    std::string text(joined);
    curl_free(joined);
    return parse_url(text);
}

bool is_web_scheme(std::string_view scheme) { return scheme == "http" || scheme == "https"; }

}  // namespace

std::string cut_short_message(const Error& body_error) {
    return "the server's reply was cut short: " + body_error.message();
}

void scale_http_time_limits_for_testing(double factor) { scale_time_limits_for_testing(factor); }

std::chrono::milliseconds json_reply_time_limit() { return scaled(kHttpJsonReplyTime); }

HttpClient::HttpClient(HttpSetup setup) {
    // OutsideService puts one limit on the whole exchange. LongTransfer has no total limit, so a
    // big transfer may last as long as bytes keep moving; only connecting, the response head and
    // stalls are timed. Another setup keeps the members' defaults.
    if (setup == HttpSetup::OutsideService) {
        m_user_agent = kOutsideUserAgent;
        m_timeout = scaled(kOutsideServiceTime);
    } else if (setup == HttpSetup::LongTransfer) {
        m_connect_timeout = scaled(kHttpConnectTimeout);
        m_stall_time = scaled(kHttpStallTime);
        m_header_time = scaled(kHttpHeaderTime);
    }
}

Result<HttpClient> http_client() { return HttpClient(HttpSetup::OutsideService); }

// An HTTP error status such as 404 or 500 is still a response, not an Error. Callers must look at
// body_error before using the body, which stays empty when it is set.
Result<HttpResponse> HttpClient::send(const HttpRequest& request) const {
    if (!is_token(request.method)) return Error("invalid HTTP method");
    for (const auto& [name, value] : request.headers) {
        if (!is_token(name)) return Error("invalid HTTP header name");
        // The length of 3 is spelled out because the view would otherwise end before the NUL. A
        // line break in a value would start a new header line, and a NUL would cut the value short
        // in build_header_list.
        if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
            return Error("the value of header " + name + " contains a line break or NUL");
    }
    auto url = parse_url(request.url);
    if (!url) return Error("invalid URL");
    if (!is_web_scheme(url->scheme)) return Error("unsupported URL scheme");
    if (request.cancel && request.cancel->cancelled()) return cancelled_error();
    global_init();

    // Every deadline counts from this one moment and is passed on to each hop, so a chain of
    // redirects gets no extra time.
    const auto start = Clock::now();
    std::optional<Clock::time_point> total_deadline, header_deadline, client_header_deadline, reply_deadline;
    if (m_timeout.count() > 0) total_deadline = start + m_timeout;
    if (request.header_timeout.count() > 0) header_deadline = start + request.header_timeout;
    if (m_header_time.count() > 0) client_header_deadline = start + m_header_time;
    if (request.reply_timeout.count() > 0) reply_deadline = start + request.reply_timeout;

    // Stays at the first address while current moves along the chain; the origin check below
    // compares with this one, not with the previous hop.
    const ParsedUrl origin = *url;
    ParsedUrl current = *url;
    std::string method = request.method;
    // Method, headers and body are copies because a redirect may change them for the hops that
    // follow.
    HttpHeaders headers = request.headers;
    std::optional<std::string> body = request.body;

    for (int redirects = 0;; ++redirects) {
        // A new Transfer for each hop: status, headers, body and byte counts start over, and the
        // caps apply to each reply separately.
        Transfer t;
        t.cancel = request.cancel.get();
        t.header_deadline = header_deadline;
        t.client_header_deadline = client_header_deadline;
        t.reply_deadline = reply_deadline;
        t.max_body = request.max_body_bytes;
        // Has to outlive the hop and the change of current: it is also the base for a relative
        // Location and becomes final_url.
        const std::string href = current.href();
        auto hop = perform_hop(Hop{method, href, &headers, &body}, t, m_user_agent,
                               HopLimits{total_deadline, m_connect_timeout, m_stall_time});
        if (!hop) return std::move(hop).error();

        if (hop->abort == Transfer::Abort::Cancelled) return cancelled_error();
        if (hop->abort == Transfer::Abort::HeaderTimedOut) return Error(ErrorKind::HeaderTimedOut, kHttpHeaderTimedOut);
        if (hop->abort == Transfer::Abort::HeadersTooSlow) return Error(ErrorKind::HeadersTooSlow, kHttpHeadersTooSlow);
        // The two size flags are tested before the curl code, which would show only the write
        // error caused by the callback's return of 0.
        if (t.headers_too_large) return Error("the server's response headers are too large");
        if (t.body_too_large) return Error("the server's reply is larger than " + byte_size_text(t.max_body));
        if (!t.headers_done) {
            if (hop->abort == Transfer::Abort::Stalled) return stalled_error();
            if (hop->abort == Transfer::Abort::ReplyTooSlow) return reply_too_slow_error();
            return head_failure(hop->code);
        }
        // Time ran out on a redirect we were about to follow: the final
        // response is never reached.
        if (t.skip_body && hop->abort == Transfer::Abort::ReplyTooSlow) return reply_too_slow_error();

        // hop->code is not consulted here: on_body refuses a redirect's body, so a write error is
        // the expected end of such a hop.
        if (t.skip_body) {
            auto next = resolve_location(href, header_value(t.headers, "Location"));
            if (next) {
                if (!is_web_scheme(next->scheme)) return Error("redirect to a non-HTTP address refused");
                if (redirects == kMaxRedirects) return Error("too many redirects");
                const long s = t.status;
                // A POST answered with 301 or 302 goes on as a GET, while a PUT keeps its method
                // and body. A 303 turns everything but HEAD into a GET; 307 and 308 change
                // nothing.
                if (((s == 301 || s == 302) && method == "POST") || (s == 303 && method != "HEAD")) {
                    method = "GET";
                    body.reset();
                    // These headers describe the body that was just dropped and would be wrong on
                    // a GET without one.
                    for (auto name : {"Content-Type", "Content-Length", "Content-Encoding", "Content-Language",
                                      "Content-Location", "Transfer-Encoding"})
                        remove_headers(headers, name);
                }
                if (!same_origin(origin, *next)) {
                    // A 307 or 308 would carry the body (a password, a client
                    // secret) to a host it was never meant for.
                    if (body) return Error("redirect to another origin refused: the request has a body");
                    // The headers are erased from the working copy, so they stay gone even if a
                    // later redirect leads back to the first origin.
                    for (const auto& name : request.origin_bound_headers) remove_headers(headers, name);
                    for (auto name : {"Authorization", "Cookie", "Proxy-Authorization"}) remove_headers(headers, name);
                }
                current = std::move(*next);
                continue;
            }
            // An unusable Location ends the chain: the redirect is the answer.
        }

        HttpResponse response;
        response.status = t.status;
        response.headers = std::move(t.headers);
        response.final_url = href;
        // The final head has arrived, so the caller still gets status and headers. The part of the
        // body received so far is dropped, not returned as if it were whole.
        if (hop->abort == Transfer::Abort::Stalled) {
            response.body_error = stalled_error();
        } else if (hop->abort == Transfer::Abort::ReplyTooSlow) {
            response.body_error = reply_too_slow_error();
        } else if (hop->code != CURLE_OK && !t.skip_body) {
            response.body_error = curl_error(hop->code);
        } else {
            response.body = std::move(t.body);
        }
        return response;
    }
}

bool fits_in_header(std::string_view value) {
    // The byte has to be unsigned: as a signed char, 0xE9 would be -23 and fail the test against
    // 0x20. Bytes from 0x80 up, tabs and an empty value pass. This is stricter than send, which
    // refuses only CR, LF and NUL.
    for (unsigned char c : value)
        if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
    return true;
}

std::string HttpResponse::header(std::string_view name) const { return header_value(headers, name); }

std::string HttpResponse::text() const { return decode_text(body, content_type()); }

}  // namespace tavrin
