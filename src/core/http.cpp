#include "core/http.h"

#include <curl/curl.h>
#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <deque>
#include <mutex>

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
constexpr int kMaxRedirects = 10;
// No sane response head comes near this; a larger one is refused before
// it can use up memory.
constexpr size_t kMaxHeaderBytes = 256 * 1024;

std::atomic<double> g_limit_scale{1.0};

std::chrono::milliseconds scaled(std::chrono::milliseconds limit) {
    return std::chrono::milliseconds(static_cast<int64_t>(static_cast<double>(limit.count()) * g_limit_scale.load()));
}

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
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The one place where curl's codes become messages. Messages name what
// failed, never the address or a header value (curl's error buffer would).
std::string curl_error_message(CURLcode code) {
    switch (code) {
        case CURLE_UNSUPPORTED_PROTOCOL: return "unsupported URL scheme";
        case CURLE_URL_MALFORMAT: return "invalid URL";
        case CURLE_COULDNT_RESOLVE_PROXY: return "could not resolve the proxy";
        case CURLE_COULDNT_RESOLVE_HOST: return "could not resolve the host";
        case CURLE_COULDNT_CONNECT: return "could not connect to the server";
        case CURLE_WEIRD_SERVER_REPLY: return "the server sent an invalid HTTP response";
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM: return "HTTP/2 protocol error";
        case CURLE_PARTIAL_FILE: return "connection closed before the whole body arrived";
        case CURLE_OPERATION_TIMEDOUT: return kHttpTimedOut;
        case CURLE_SSL_CONNECT_ERROR: return "TLS handshake failed";
        case CURLE_PEER_FAILED_VERIFICATION: return "the server's TLS certificate could not be verified";
        case CURLE_SSL_CACERT_BADFILE: return "the system's CA certificates could not be loaded";
        case CURLE_GOT_NOTHING: return "the server closed the connection without a response";
        case CURLE_SEND_ERROR: return "connection failed while sending the request";
        case CURLE_RECV_ERROR: return "connection failed while receiving the response";
        case CURLE_BAD_CONTENT_ENCODING: return "the response body has an invalid content encoding";
        case CURLE_ABORTED_BY_CALLBACK: return kHttpCancelled;
        case CURLE_OUT_OF_MEMORY: return "out of memory";
        default: return std::string("HTTP transfer failed: ") + curl_easy_strerror(code);
    }
}

// A failure before the response head was complete. curl's codes here mean
// something narrower than their general text: the scheme was checked before
// sending, so "unsupported protocol" is a reply without an HTTP status line
// (curl takes it for HTTP/0.9), and running out of memory is its refusal
// of an oversized header line.
std::string head_failure_message(CURLcode code) {
    switch (code) {
        case CURLE_OK:
        case CURLE_WEIRD_SERVER_REPLY: return "the server sent an invalid HTTP response";
        case CURLE_UNSUPPORTED_PROTOCOL:
            return "the server's reply has no valid HTTP status line (HTTP/0.9 or not HTTP)";
        case CURLE_OUT_OF_MEMORY: return "the server's response headers are too large";
        default: return curl_error_message(code);
    }
}

std::string byte_size_text(size_t bytes) {
    constexpr size_t kMiB = 1024 * 1024;
    if (bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
    return std::to_string(bytes) + " bytes";
}

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
        if (x != y) return false;
    }
    return true;
}

// RFC 9110 token: what a method or a header name may consist of.
bool is_token(std::string_view s) {
    if (s.empty()) return false;
    for (unsigned char c : s) {
        bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                  std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
        if (!ok) return false;
    }
    return true;
}

std::string_view trim_ows(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

bool has_header(const HttpHeaders& headers, std::string_view name) {
    for (const auto& [n, v] : headers)
        if (iequals(n, name)) return true;
    return false;
}

void remove_headers(HttpHeaders& headers, std::string_view name) {
    std::erase_if(headers, [&](const auto& h) { return iequals(h.first, name); });
}

// What one hop's callbacks share with the loop that drives it.
struct Transfer {
    const CancelToken* cancel = nullptr;
    std::optional<Clock::time_point> header_deadline;
    long status = 0;
    HttpHeaders headers;
    bool headers_done = false;
    bool skip_body = false;  // a redirect we follow: its body is not wanted
    std::string body;
    size_t max_body = 0;  // 0 = no cap
    bool body_too_large = false;
    size_t header_bytes = 0;
    bool headers_too_large = false;
    // Every byte that moved in either direction, for the stall check.
    uint64_t received = 0;
    uint64_t sent = 0;
    enum class Abort { None, Cancelled, HeaderTimedOut, Stalled } abort = Abort::None;

    Abort check() const {
        if (cancel && cancel->cancelled()) return Abort::Cancelled;
        if (!headers_done && header_deadline && Clock::now() >= *header_deadline) return Abort::HeaderTimedOut;
        return Abort::None;
    }
};

bool is_redirect_status(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string header_value(const HttpHeaders& headers, std::string_view name) {
    for (const auto& [n, v] : headers)
        if (iequals(n, name)) return v;
    return {};
}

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
            for (size_t i = space + 1; i < line.size() && i < space + 4 && line[i] >= '0' && line[i] <= '9'; ++i)
                t.status = t.status * 10 + (line[i] - '0');
        }
    } else if (t.headers_done) {
        // Trailers of a chunked body: not part of the response's headers.
    } else if (line.empty()) {
        if (t.status >= 200) {
            t.headers_done = true;
            t.skip_body = is_redirect_status(t.status) && !header_value(t.headers, "Location").empty();
            // A declared length beyond the cap fails before any of it is read.
            if (!t.skip_body && t.max_body > 0) {
                const std::string declared = header_value(t.headers, "Content-Length");
                char* end = nullptr;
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
    if (t.max_body > 0 && t.body.size() + size * count > t.max_body) {
        t.body_too_large = true;
        return 0;
    }
    t.body.append(data, size * count);
    return size * count;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulnow) {
    auto& t = *static_cast<Transfer*>(user);
    t.sent = static_cast<uint64_t>(ulnow);
    t.abort = t.check();
    return t.abort == Transfer::Abort::None ? 0 : 1;
}

struct Hop {
    std::string method;
    std::string url;
    const HttpHeaders* headers;
    const std::optional<std::string>* body;
};

struct HopOutcome {
    CURLcode code = CURLE_OK;
    Transfer::Abort abort = Transfer::Abort::None;
};

HeaderList build_header_list(const Hop& hop) {
    curl_slist* list = nullptr;
    auto add = [&](const std::string& line) { list = curl_slist_append(list, line.c_str()); };
    for (const auto& [name, value] : *hop.headers) {
        // curl drops "Name:" as a request to remove a header; "Name;" sends it empty.
        add(value.empty() ? name + ";" : name + ": " + value);
    }
    if (!has_header(*hop.headers, "Expect")) add("Expect:");
    // A body posted without a type must not be labelled as a form.
    if ((hop.body->has_value() || hop.method == "POST") && !has_header(*hop.headers, "Content-Type"))
        add("Content-Type:");
    return HeaderList(list);
}

void set_method(CURL* easy, const Hop& hop) {
    const auto& body = *hop.body;
    if (body) {
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body->data());
        if (hop.method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
    } else if (hop.method == "GET") {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else if (hop.method == "HEAD") {
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (hop.method == "POST") {
        // An empty POST still says "Content-Length: 0"; some servers insist.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, "");
    } else {
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
    }
}

struct HopLimits {
    std::optional<Clock::time_point> total_deadline;
    std::chrono::milliseconds connect_timeout{0};
    std::chrono::milliseconds stall_time{0};
};

// True when fewer bytes moved in the last stall_time than one a second
// would give (at least one byte). samples holds (time, bytes so far)
// pairs, oldest first; the caller appends one per wake-up.
bool stalled(std::deque<std::pair<Clock::time_point, uint64_t>>& samples, std::chrono::milliseconds stall_time) {
    const auto now = samples.back().first;
    const auto since = now - stall_time;
    while (samples.size() > 1 && samples[1].first <= since) samples.pop_front();
    if (samples.front().first > since) return false;  // not watched that long yet
    const uint64_t wanted = std::max<uint64_t>(1, static_cast<uint64_t>(stall_time.count() / 1000));
    return samples.back().second - samples.front().second < wanted;
}

// Runs one request/response exchange to its end, abort or failure.
Result<HopOutcome> perform_hop(const Hop& hop, Transfer& t, const std::string& user_agent, const HopLimits& limits) {
    const auto& total_deadline = limits.total_deadline;
    EasyHandle easy(curl_easy_init());
    MultiHandle multi(curl_multi_init());
    if (!easy || !multi) return Error("could not create an HTTP transfer");
    CURL* h = easy.get();

    curl_easy_setopt(h, CURLOPT_URL, hop.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
#ifdef _WIN32
    curl_easy_setopt(h, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
#endif
    if (!user_agent.empty()) curl_easy_setopt(h, CURLOPT_USERAGENT, user_agent.c_str());
    if (limits.connect_timeout.count() > 0)
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect_timeout.count()));
    if (total_deadline) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*total_deadline - Clock::now()).count();
        if (left <= 0) return HopOutcome{CURLE_OPERATION_TIMEDOUT, Transfer::Abort::None};
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(left));
    }
    HeaderList header_list = build_header_list(hop);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list.get());
    set_method(h, hop);

    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);

    if (curl_multi_add_handle(multi.get(), h) != CURLM_OK) return Error("could not start an HTTP transfer");
    HopOutcome outcome;
    std::deque<std::pair<Clock::time_point, uint64_t>> samples{{Clock::now(), 0}};
    for (;;) {
        int running = 0;
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
            outcome.code = CURLE_FAILED_INIT;
            break;
        }
        if (running == 0) {
            int left = 0;
            while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left))
                if (msg->msg == CURLMSG_DONE) outcome.code = msg->data.result;
            outcome.abort = t.abort;
            break;
        }
        if ((outcome.abort = t.check()) != Transfer::Abort::None) break;
        if (limits.stall_time.count() > 0) {
            samples.emplace_back(Clock::now(), t.received + t.sent);
            if (stalled(samples, limits.stall_time)) {
                outcome.abort = Transfer::Abort::Stalled;
                break;
            }
        }
        auto wait = kPollInterval;
        if (!t.headers_done && t.header_deadline) {
            auto until = std::chrono::duration_cast<std::chrono::milliseconds>(*t.header_deadline - Clock::now());
            wait = std::clamp(until, std::chrono::milliseconds(1), wait);
        }
        curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(wait.count()), nullptr);
    }
    // Removing an unfinished transfer closes its connection.
    curl_multi_remove_handle(multi.get(), h);
    return outcome;
}

// The Location of a redirect resolved against the address that sent it.
std::optional<ParsedUrl> resolve_location(const std::string& base, const std::string& location) {
    if (auto absolute = parse_url(location)) return absolute;
    UrlHandle u(curl_url());
    if (!u || curl_url_set(u.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK) return std::nullopt;
    if (curl_url_set(u.get(), CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE) !=
        CURLUE_OK)
        return std::nullopt;
    char* joined = nullptr;
    if (curl_url_get(u.get(), CURLUPART_URL, &joined, CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return std::nullopt;
    std::string text(joined);
    curl_free(joined);
    return parse_url(text);
}

bool is_web_scheme(std::string_view scheme) { return scheme == "http" || scheme == "https"; }

}  // namespace

HttpErrorKind http_error_kind(const Error& error) {
    const std::string& m = error.message();
    if (m == kHttpTimedOut) return HttpErrorKind::TimedOut;
    if (m == kHttpHeaderTimedOut) return HttpErrorKind::HeaderTimedOut;
    if (m == kHttpCancelled) return HttpErrorKind::Cancelled;
    if (m == kHttpStalled) return HttpErrorKind::Stalled;
    for (CURLcode code : {CURLE_COULDNT_RESOLVE_HOST, CURLE_COULDNT_RESOLVE_PROXY, CURLE_COULDNT_CONNECT, CURLE_GOT_NOTHING})
        if (m == curl_error_message(code)) return HttpErrorKind::Unreachable;
    return HttpErrorKind::Transport;
}

std::string cut_short_message(const std::string& body_error) {
    return "the server's reply was cut short: " + body_error;
}

void scale_http_time_limits_for_testing(double factor) { g_limit_scale.store(factor); }

HttpClient::HttpClient(HttpSetup setup) {
    if (setup == HttpSetup::OutsideService) {
        m_user_agent = kOutsideUserAgent;
        m_timeout = std::chrono::seconds(20);
    } else if (setup == HttpSetup::MediaServer) {
        m_connect_timeout = scaled(kHttpConnectTimeout);
        m_stall_time = scaled(kHttpStallTime);
    }
}

Result<HttpClient> http_client() { return HttpClient(HttpSetup::OutsideService); }

Result<HttpResponse> HttpClient::send(const HttpRequest& request) const {
    if (!is_token(request.method)) return Error("invalid HTTP method");
    for (const auto& [name, value] : request.headers) {
        if (!is_token(name)) return Error("invalid HTTP header name");
        if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
            return Error("the value of header " + name + " contains a line break or NUL");
    }
    auto url = parse_url(request.url);
    if (!url) return Error("invalid URL");
    if (!is_web_scheme(url->scheme)) return Error("unsupported URL scheme");
    if (request.cancel && request.cancel->cancelled()) return Error(kHttpCancelled);
    global_init();

    const auto start = Clock::now();
    std::optional<Clock::time_point> total_deadline, header_deadline;
    if (m_timeout.count() > 0) total_deadline = start + m_timeout;
    if (request.header_timeout.count() > 0) header_deadline = start + request.header_timeout;

    const ParsedUrl origin = *url;
    ParsedUrl current = *url;
    std::string method = request.method;
    HttpHeaders headers = request.headers;
    std::optional<std::string> body = request.body;

    for (int redirects = 0;; ++redirects) {
        Transfer t;
        t.cancel = request.cancel.get();
        t.header_deadline = header_deadline;
        t.max_body = request.max_body_bytes;
        const std::string href = current.href();
        auto hop = perform_hop(Hop{method, href, &headers, &body}, t, m_user_agent,
                               HopLimits{total_deadline, m_connect_timeout, m_stall_time});
        if (!hop) return std::move(hop).error();

        if (hop->abort == Transfer::Abort::Cancelled) return Error(kHttpCancelled);
        if (hop->abort == Transfer::Abort::HeaderTimedOut) return Error(kHttpHeaderTimedOut);
        if (t.headers_too_large) return Error("the server's response headers are too large");
        if (t.body_too_large) return Error("the server's reply is larger than " + byte_size_text(t.max_body));
        if (!t.headers_done) {
            if (hop->abort == Transfer::Abort::Stalled) return Error(kHttpStalled);
            return Error(head_failure_message(hop->code));
        }

        if (t.skip_body) {
            auto next = resolve_location(href, header_value(t.headers, "Location"));
            if (next) {
                if (!is_web_scheme(next->scheme)) return Error("redirect to a non-HTTP address refused");
                if (redirects == kMaxRedirects) return Error("too many redirects");
                const long s = t.status;
                if (((s == 301 || s == 302) && method == "POST") || (s == 303 && method != "HEAD")) {
                    method = "GET";
                    body.reset();
                    for (auto name : {"Content-Type", "Content-Length", "Content-Encoding", "Content-Language",
                                      "Content-Location", "Transfer-Encoding"})
                        remove_headers(headers, name);
                }
                if (!same_origin(origin, *next)) {
                    // A 307 or 308 would carry the body (a password, a client
                    // secret) to a host it was never meant for.
                    if (body) return Error("redirect to another origin refused: the request has a body");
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
        if (hop->abort == Transfer::Abort::Stalled) {
            response.body_error = kHttpStalled;
        } else if (hop->code != CURLE_OK && !t.skip_body) {
            response.body_error = curl_error_message(hop->code);
        } else {
            response.body = std::move(t.body);
        }
        return response;
    }
}

std::string HttpResponse::header(std::string_view name) const { return header_value(headers, name); }

std::string HttpResponse::text() const { return decode_text(body, content_type()); }

// ---------------------------------------------------------------------------
// Text decoding after the Encoding Standard: BOM, then the label, else UTF-8.

namespace {

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

constexpr const char* kReplacement = "\xEF\xBF\xBD";

// Each maximal invalid subpart becomes one U+FFFD, as browsers do.
std::string decode_utf8(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    size_t i = 0;
    while (i < in.size()) {
        unsigned char b = in[i];
        if (b < 0x80) {
            out += static_cast<char>(b);
            ++i;
            continue;
        }
        int need;
        unsigned char lower = 0x80, upper = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) need = 1;
        else if (b == 0xE0) need = 2, lower = 0xA0;
        else if (b == 0xED) need = 2, upper = 0x9F;
        else if (b >= 0xE1 && b <= 0xEF) need = 2;
        else if (b == 0xF0) need = 3, lower = 0x90;
        else if (b == 0xF4) need = 3, upper = 0x8F;
        else if (b >= 0xF1 && b <= 0xF3) need = 3;
        else {
            out += kReplacement;
            ++i;
            continue;
        }
        size_t j = i + 1;
        bool complete = true;
        for (int k = 0; k < need; ++k, ++j) {
            if (j >= in.size()) {
                complete = false;
                break;
            }
            unsigned char c = in[j];
            if (c < lower || c > upper) {
                complete = false;
                break;
            }
            lower = 0x80;
            upper = 0xBF;
        }
        if (complete) out.append(in.substr(i, j - i));
        else out += kReplacement;
        i = j;
    }
    return out;
}

std::string decode_utf16(std::string_view in, bool big_endian) {
    std::string out;
    auto unit = [&](size_t i) {
        unsigned char a = in[i], b = in[i + 1];
        return static_cast<char16_t>(big_endian ? (a << 8) | b : (b << 8) | a);
    };
    size_t i = 0;
    while (i + 1 < in.size()) {
        char16_t u = unit(i);
        i += 2;
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 1 < in.size()) {
                char16_t v = unit(i);
                if (v >= 0xDC00 && v <= 0xDFFF) {
                    append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
                    i += 2;
                    continue;
                }
            }
            out += kReplacement;
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            out += kReplacement;
        } else {
            append_utf8(out, u);
        }
    }
    if (i < in.size()) out += kReplacement;  // an odd byte at the end
    return out;
}

std::string decode_windows_1252(std::string_view in) {
    static const char16_t high[32] = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
    };
    std::string out;
    for (unsigned char b : in) append_utf8(out, (b >= 0x80 && b < 0xA0) ? high[b - 0x80] : b);
    return out;
}

std::string decode_user_defined(std::string_view in) {
    std::string out;
    for (unsigned char b : in) append_utf8(out, b < 0x80 ? b : 0xF780 + b - 0x80);
    return out;
}

// Decodes through glibc; each invalid or truncated sequence becomes U+FFFD.
std::string decode_iconv(std::string_view in, const char* charset) {
    iconv_t cd = iconv_open("UTF-8", charset);
    if (cd == reinterpret_cast<iconv_t>(-1)) return decode_utf8(in);
    std::string out;
    char chunk[4096];
    char* src = const_cast<char*>(in.data());
    size_t src_left = in.size();
    while (src_left > 0) {
        char* dst = chunk;
        size_t dst_left = sizeof chunk;
        size_t r = iconv(cd, &src, &src_left, &dst, &dst_left);
        int err = errno;
        out.append(chunk, dst - chunk);
        if (r != static_cast<size_t>(-1)) continue;
        if (err == E2BIG) continue;
        out += kReplacement;
        if (err == EILSEQ) {
            ++src;
            --src_left;
        } else {
            break;  // EINVAL: the input ends inside a sequence
        }
    }
    char* dst = chunk;
    size_t dst_left = sizeof chunk;
    iconv(cd, nullptr, nullptr, &dst, &dst_left);
    out.append(chunk, dst - chunk);
    iconv_close(cd);
    return out;
}

enum class Decoder { Utf8, Utf16Le, Utf16Be, Windows1252, UserDefined, Replacement, Iconv };

struct Encoding {
    Decoder decoder;
    const char* iconv_name;  // for Decoder::Iconv
    const char* labels;      // blank-separated, lower case
};

// The labels of the Encoding Standard and the glibc converter of each.
const Encoding kEncodings[] = {
    {Decoder::Utf8, nullptr, "unicode-1-1-utf-8 unicode11utf8 unicode20utf8 utf-8 utf8 x-unicode20utf8"},
    {Decoder::Iconv, "IBM866", "866 cp866 csibm866 ibm866"},
    {Decoder::Iconv, "ISO-8859-2", "csisolatin2 iso-8859-2 iso-ir-101 iso8859-2 iso88592 iso_8859-2 "
                                   "iso_8859-2:1987 l2 latin2"},
    {Decoder::Iconv, "ISO-8859-3", "csisolatin3 iso-8859-3 iso-ir-109 iso8859-3 iso88593 iso_8859-3 "
                                   "iso_8859-3:1988 l3 latin3"},
    {Decoder::Iconv, "ISO-8859-4", "csisolatin4 iso-8859-4 iso-ir-110 iso8859-4 iso88594 iso_8859-4 "
                                   "iso_8859-4:1988 l4 latin4"},
    {Decoder::Iconv, "ISO-8859-5", "csisolatincyrillic cyrillic iso-8859-5 iso-ir-144 iso8859-5 iso88595 "
                                   "iso_8859-5 iso_8859-5:1988"},
    {Decoder::Iconv, "ISO-8859-6", "arabic asmo-708 csiso88596e csiso88596i csisolatinarabic ecma-114 "
                                   "iso-8859-6 iso-8859-6-e iso-8859-6-i iso-ir-127 iso8859-6 iso88596 "
                                   "iso_8859-6 iso_8859-6:1987"},
    {Decoder::Iconv, "ISO-8859-7", "csisolatingreek ecma-118 elot_928 greek greek8 iso-8859-7 iso-ir-126 "
                                   "iso8859-7 iso88597 iso_8859-7 iso_8859-7:1987 sun_eu_greek"},
    {Decoder::Iconv, "ISO-8859-8", "csiso88598e csisolatinhebrew hebrew iso-8859-8 iso-8859-8-e iso-ir-138 "
                                   "iso8859-8 iso88598 iso_8859-8 iso_8859-8:1988 visual csiso88598i "
                                   "iso-8859-8-i logical"},
    {Decoder::Iconv, "ISO-8859-10", "csisolatin6 iso-8859-10 iso-ir-157 iso8859-10 iso885910 l6 latin6"},
    {Decoder::Iconv, "ISO-8859-13", "iso-8859-13 iso8859-13 iso885913"},
    {Decoder::Iconv, "ISO-8859-14", "iso-8859-14 iso8859-14 iso885914"},
    {Decoder::Iconv, "ISO-8859-15", "csisolatin9 iso-8859-15 iso8859-15 iso885915 iso_8859-15 l9"},
    {Decoder::Iconv, "ISO-8859-16", "iso-8859-16"},
    {Decoder::Iconv, "KOI8-R", "cskoi8r koi koi8 koi8-r koi8_r"},
    {Decoder::Iconv, "KOI8-U", "koi8-ru koi8-u"},
    {Decoder::Iconv, "MACINTOSH", "csmacintosh mac macintosh x-mac-roman"},
    {Decoder::Iconv, "CP874", "dos-874 iso-8859-11 iso8859-11 iso885911 tis-620 windows-874"},
    {Decoder::Iconv, "CP1250", "cp1250 windows-1250 x-cp1250"},
    {Decoder::Iconv, "CP1251", "cp1251 windows-1251 x-cp1251"},
    {Decoder::Windows1252, nullptr, "ansi_x3.4-1968 ascii cp1252 cp819 csisolatin1 ibm819 iso-8859-1 "
                                    "iso-ir-100 iso8859-1 iso88591 iso_8859-1 iso_8859-1:1987 l1 latin1 "
                                    "us-ascii windows-1252 x-cp1252"},
    {Decoder::Iconv, "CP1253", "cp1253 windows-1253 x-cp1253"},
    {Decoder::Iconv, "CP1254", "cp1254 csisolatin5 iso-8859-9 iso-ir-148 iso8859-9 iso88599 iso_8859-9 "
                               "iso_8859-9:1989 l5 latin5 windows-1254 x-cp1254"},
    {Decoder::Iconv, "CP1255", "cp1255 windows-1255 x-cp1255"},
    {Decoder::Iconv, "CP1256", "cp1256 windows-1256 x-cp1256"},
    {Decoder::Iconv, "CP1257", "cp1257 windows-1257 x-cp1257"},
    {Decoder::Iconv, "CP1258", "cp1258 windows-1258 x-cp1258"},
    {Decoder::Iconv, "MS-MAC-CYRILLIC", "x-mac-cyrillic x-mac-ukrainian"},
    // GBK text is decoded as GB18030, its superset, as browsers do.
    {Decoder::Iconv, "GB18030", "chinese csgb2312 csiso58gb231280 gb2312 gb_2312 gb_2312-80 gbk iso-ir-58 "
                                "x-gbk gb18030"},
    {Decoder::Iconv, "BIG5-HKSCS", "big5 big5-hkscs cn-big5 csbig5 x-x-big5"},
    {Decoder::Iconv, "EUC-JP", "cseucpkdfmtjapanese euc-jp x-euc-jp"},
    {Decoder::Iconv, "ISO-2022-JP", "csiso2022jp iso-2022-jp"},
    {Decoder::Iconv, "CP932", "csshiftjis ms932 ms_kanji shift-jis shift_jis sjis windows-31j x-sjis"},
    {Decoder::Iconv, "CP949", "cseuckr csksc56011987 euc-kr iso-ir-149 korean ks_c_5601-1987 ks_c_5601-1989 "
                              "ksc5601 ksc_5601 windows-949"},
    {Decoder::Replacement, nullptr, "csiso2022kr hz-gb-2312 iso-2022-cn iso-2022-cn-ext iso-2022-kr replacement"},
    {Decoder::Utf16Be, nullptr, "unicodefffe utf-16be"},
    {Decoder::Utf16Le, nullptr, "csunicode iso-10646-ucs-2 ucs-2 unicode unicodefeff utf-16 utf-16le"},
    {Decoder::UserDefined, nullptr, "x-user-defined"},
};

const Encoding* find_encoding(std::string_view label) {
    std::string key;
    for (char c : trim_ows(label)) key += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    if (key.empty()) return nullptr;
    for (const auto& encoding : kEncodings) {
        std::string_view labels = encoding.labels;
        while (!labels.empty()) {
            size_t end = labels.find(' ');
            if (labels.substr(0, end) == key) return &encoding;
            labels = end == std::string_view::npos ? std::string_view() : labels.substr(end + 1);
        }
    }
    return nullptr;
}

bool is_http_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The charset parameter of a MIME type ("text/html; charset=\"gbk\""), or
// nullopt when there is none or the type does not parse.
std::optional<std::string> charset_parameter(std::string_view type) {
    while (!type.empty() && is_http_space(type.front())) type.remove_prefix(1);
    size_t slash = type.find('/');
    if (slash == std::string_view::npos || !is_token(type.substr(0, slash))) return std::nullopt;
    size_t semi = type.find(';', slash);
    std::string_view subtype = type.substr(slash + 1, semi == std::string_view::npos ? semi : semi - slash - 1);
    while (!subtype.empty() && is_http_space(subtype.back())) subtype.remove_suffix(1);
    if (!is_token(subtype)) return std::nullopt;

    size_t p = semi;
    while (p != std::string_view::npos && p < type.size()) {
        ++p;  // past ';'
        while (p < type.size() && is_http_space(type[p])) ++p;
        size_t name_end = p;
        while (name_end < type.size() && type[name_end] != ';' && type[name_end] != '=') ++name_end;
        std::string_view name = type.substr(p, name_end - p);
        p = name_end;
        if (p >= type.size() || type[p] == ';') continue;
        ++p;  // past '='
        std::string value;
        if (p < type.size() && type[p] == '"') {
            for (++p; p < type.size() && type[p] != '"'; ++p) {
                if (type[p] == '\\' && p + 1 < type.size()) ++p;
                value += type[p];
            }
            p = type.find(';', p);
        } else {
            size_t end = type.find(';', p);
            std::string_view raw = type.substr(p, end == std::string_view::npos ? end : end - p);
            while (!raw.empty() && is_http_space(raw.back())) raw.remove_suffix(1);
            value = std::string(raw);
            p = end;
        }
        if (iequals(name, "charset") && !value.empty()) return value;
    }
    return std::nullopt;
}

}  // namespace

std::string decode_text(std::string_view bytes, std::string_view content_type) {
    auto starts = [&](std::string_view bom) { return bytes.substr(0, bom.size()) == bom; };
    if (starts("\xEF\xBB\xBF")) return decode_utf8(bytes.substr(3));
    if (starts("\xFF\xFE")) return decode_utf16(bytes.substr(2), false);
    if (starts("\xFE\xFF")) return decode_utf16(bytes.substr(2), true);

    auto label = charset_parameter(content_type);
    const Encoding* encoding = label ? find_encoding(*label) : nullptr;
    if (!encoding) return decode_utf8(bytes);
    switch (encoding->decoder) {
        case Decoder::Utf8: return decode_utf8(bytes);
        case Decoder::Utf16Le: return decode_utf16(bytes, false);
        case Decoder::Utf16Be: return decode_utf16(bytes, true);
        case Decoder::Windows1252: return decode_windows_1252(bytes);
        case Decoder::UserDefined: return decode_user_defined(bytes);
        case Decoder::Replacement: return bytes.empty() ? std::string() : std::string(kReplacement);
        case Decoder::Iconv: return decode_iconv(bytes, encoding->iconv_name);
    }
    return decode_utf8(bytes);
}

}  // namespace tavrin
