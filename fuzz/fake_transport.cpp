/*
 * Stands in for the network by answering each HTTP send from a list of prepared chunks. A target
 * cuts its input with split_chunks and hands the remainder to set_replies; each later send reaches
 * fake_send, which logs the request and has the next chunk turned into a response or an error. The
 * list, the cursor and the log are globals, so set_replies must run for each input or state from
 * the previous one carries over.
 */
#include "fake_transport.h"

namespace tavrin::fuzz {
namespace {

std::vector<std::string_view> g_replies;
size_t g_next = 0;
std::vector<std::string> g_requests;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

Result<HttpResponse> answer(std::string_view chunk) {
    // Only the exact texts "!h" and "!t" give time-outs; a bare "!" or something longer such as
    // "!hx" counts as a failed connection.
    if (!chunk.empty() && chunk.front() == '!') {
        if (chunk.substr(1) == "h") return Error(ErrorKind::HeaderTimedOut, kHttpHeaderTimedOut);
        if (chunk.substr(1) == "t") return Error(ErrorKind::TimedOut, kHttpTimedOut);
        return Error(ErrorKind::Unreachable, "could not connect to the server");
    }
    HttpResponse response;
    if (chunk == "~") {
        response.status = 200;
        response.body_error = Error("connection closed before the whole body arrived");
        return response;
    }
    response.status = 200;
    std::string_view type = "application/json";
    // "404 text/html\n<p>" gives status 404, type text/html and body "<p>". Three digits without a
    // following space or newline stay part of a plain 200 body.
    if (chunk.size() >= 4 && is_digit(chunk[0]) && is_digit(chunk[1]) && is_digit(chunk[2]) &&
        (chunk[3] == ' ' || chunk[3] == '\n')) {
        response.status = (chunk[0] - '0') * 100 + (chunk[1] - '0') * 10 + (chunk[2] - '0');
        size_t eol = chunk.find('\n');
        type = eol == std::string_view::npos ? chunk.substr(4) : chunk.substr(4, eol - 4);
        chunk = eol == std::string_view::npos ? std::string_view() : chunk.substr(eol + 1);
    }
    response.headers.emplace_back("Content-Type", std::string(type));
    response.body = std::string(chunk);
    return response;
}

}  // namespace

std::vector<std::string_view> split_chunks(std::string_view input) {
    std::vector<std::string_view> out;
    for (;;) {
        size_t nul = input.find('\0');
        // When no NUL is left, substr takes the whole remainder, so even an empty input yields one
        // chunk and callers may use front().
        out.push_back(input.substr(0, nul));
        if (nul == std::string_view::npos) return out;
        input.remove_prefix(nul + 1);
    }
}

void set_replies(std::vector<std::string_view> replies) {
    g_replies = std::move(replies);
    g_next = 0;
    g_requests.clear();
}

const std::vector<std::string>& requests_made() { return g_requests; }

// The replacement of tavrin::HttpClient::send (a const member: `this`
// comes first, as for any member function).
Result<HttpResponse> fake_send(const HttpClient* client, const HttpRequest& request) __asm__(
    "__wrap__ZNK6tavrin10HttpClient4sendERKNS_11HttpRequestE");

Result<HttpResponse> fake_send(const HttpClient*, const HttpRequest& request) {
    // Logged before the replies are checked, so a request that fails to connect is listed too.
    g_requests.push_back(request.method + " " + request.url);
    if (g_next >= g_replies.size()) return Error(ErrorKind::Unreachable, "could not connect to the server");
    return answer(g_replies[g_next++]);
}

}  // namespace tavrin::fuzz
