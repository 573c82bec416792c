/*
 * Finds the timed comments for a media item, first by treating the URL as part of a comment API
 * and then by fetching the URL itself. The adapter path reduces the URL to an API root, posts
 * file-name candidates to its match endpoint one at a time, and fetches comments for the entries
 * that come back. An empty optional means "try the next thing" at each level: the next entry, the
 * next candidate, and finally the direct GET. A filled one ends the search, even when it holds a
 * failure envelope. Both paths wrap the comment text unparsed in the same data shape.
 */
#include "services/danmaku.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "core/envelope.h"
#include "core/log.h"
#include "core/time_limits.h"
#include "core/url.h"

namespace tavrin {
namespace {

constexpr int64_t kTicksPerSecond = 10'000'000;
// Together with kEntriesPerMatch this bounds the work for one command: at worst 4 match requests
// and 4 × 3 = 12 comment requests before the adapter gives up.
constexpr size_t kMaxCandidates = 4;
constexpr size_t kEntriesPerMatch = 3;

// Searches the whole URL, query included. The first marker needs its closing slash, so an id must
// follow; the second also accepts a query straight after the name. Such a URL already points at
// comments, so there is nothing to match.
bool names_comment_document(std::string_view url) {
    return url.find("/api/v2/comment/") != std::string_view::npos ||
           url.find("/api/v2/segmentcomment") != std::string_view::npos;
}

void strip_trailing_slashes(std::string& text) {
    while (!text.empty() && text.back() == '/') text.pop_back();
}

void cut_at_api(std::string& text) {
    size_t at = text.find("/api/v2");
    if (at != std::string::npos) text.resize(at);
}

// The URL without its query and fragment, written back as text.
std::string without_query(const ParsedUrl& url) {
    std::string out = url.scheme + ":";
    if (!url.host.empty() || is_special_scheme(url.scheme)) {
        out += "//";
        // User name and password stay in the root, because the match and comment URLs are built
        // from it and need the same login. For the same reason the root is logged only through
        // redact_url.
        if (!url.username.empty() || !url.password.empty()) {
            out += url.username;
            if (!url.password.empty()) out += ":" + url.password;
            out += "@";
        }
        out += url.host;
        if (url.port) out += ":" + std::to_string(*url.port);
    }
    out += url.path;
    return out;
}

// Pads to at least two digits and never shortens: 5 gives "05", 12 gives "12" and 123 gives "123".
std::string two_digits(int64_t n) {
    std::string text = std::to_string(n);
    return text.size() < 2 ? "0" + text : text;
}

// Zero and negative numbers count as unknown and are sent as null, so the comment API doesn't see
// them as real values.
Json positive_or_null(int64_t n) { return n > 0 ? Json(n) : Json(nullptr); }

std::string plain_number(double value) {
    char text[64];
    // to_chars writes the shortest text that reads back as the same number, such as "1.5", and
    // adds no terminating zero, hence the string built from the two pointers.
    auto [end, error] = std::to_chars(text, text + sizeof text, value);
    if (error != std::errc()) return std::to_string(value);
    return std::string(text, end);
}

bool is_header_timeout(const Error& error) { return error.kind() == ErrorKind::HeaderTimedOut; }

HttpRequest json_post(std::string url, const Json& body, std::chrono::milliseconds header_limit) {
    HttpRequest request;
    request.method = "POST";
    request.url = std::move(url);
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = dump_json(body);
    request.header_timeout = header_limit;
    return request;
}

// The shift key is present only when the caller supplies one: adapter answers carry it, with 0
// when the entry names none, and direct answers leave it out.
Json loaded(std::string content, std::string content_type, std::optional<Json> shift) {
    Json data = Json::object();
    data["content"] = std::move(content);
    data["contentType"] = std::move(content_type);
    if (shift) data["shift"] = std::move(*shift);
    return ok("Danmaku loaded.", std::move(data));
}

// One match entry: its comments, or nullopt to try the next one.
std::optional<Json> fetch_entry_comments(const std::string& root, const Json& entry, const HttpClient& client,
                                         const DanmakuLimits& limits) {
    // The id may be a number or a string. Anything else leaves this empty and the entry is skipped
    // without a request.
    std::string episode_id;
    const Json* id = member(entry, "episodeId");
    if (id) {
        if (auto number = json_i64(*id)) episode_id = std::to_string(*number);
        else if (id->is_string()) episode_id = id->get<std::string>();
    }
    if (episode_id.empty()) return std::nullopt;
    const Json* shift_value = member(entry, "shift");
    // A missing or non-numeric shift becomes 0, which also keeps the get<double>() in the log line
    // below valid.
    Json shift = shift_value && shift_value->is_number() ? *shift_value : Json(0);

    HttpRequest request;
    // The id can be free text from the server, so it is encoded to stay a single path segment.
    request.url = root + "/api/v2/comment/" + url_encode(episode_id) + "?format=json&duration=true";
    request.header_timeout = scaled_time_limit(limits.comment_headers);
    auto sent = client.send(request);
    if (!sent) {
        if (is_header_timeout(sent.error()))
            append_log("WARN", "Danmaku adapter comment timed out: episodeId=" + episode_id);
        else append_log("WARN", "Danmaku adapter comment failed: " + sent.error().message());
        return std::nullopt;
    }
    std::string content_type = danmaku_content_type(*sent);
    if (sent->body_error) {
        append_log("WARN", "Danmaku comment read failed: " + sent->body_error->message());
        return std::nullopt;
    }
    if (!sent->success()) {
        append_log("WARN", "Danmaku adapter comment HTTP " + std::to_string(sent->status));
        return std::nullopt;
    }
    std::string body = sent->text();
    auto document = parse_json(body);
    // Parsing serves only to count the comments. Text that isn't JSON counts as 0, like an empty
    // list, and the caller moves on to the next entry; otherwise the body is returned as received.
    size_t count = document ? value_array(*document, "comments").size() : 0;
    if (count == 0) {
        append_log("WARN", "Danmaku adapter comment empty: episodeId=" + episode_id);
        return std::nullopt;
    }
    append_log("INFO", "Danmaku adapter loaded: episodeId=" + episode_id + " count=" + std::to_string(count) +
                           " shift=" + plain_number(shift.get<double>()));
    return loaded(std::move(body), std::move(content_type), std::move(shift));
}

}  // namespace

std::optional<std::string> normalize_adapter_base_url(std::string_view raw) {
    std::string url = trim(raw);
    if (url.empty() || names_comment_document(url)) return std::nullopt;
    std::string root;
    // Text that doesn't parse as a URL is used as it stands, with only the slash and API trimming
    // below.
    if (auto parsed = parse_url(url)) root = without_query(*parsed);
    else root = url;
    strip_trailing_slashes(root);
    cut_at_api(root);
    strip_trailing_slashes(root);
    return root;
}

// Builds the names from most to least specific, then trims them, drops repeats and caps the list.
// An episode without a positive season and episode number gets no candidates, and so does a film
// without any title; the adapter then steps aside.
std::vector<std::string> danmaku_match_candidates(const MediaItem& media) {
    std::vector<std::string> raw;
    std::string title = trim(media.title);
    std::string original = trim(media.original_title);

    if (!media.is_episode()) {
        int64_t year = media.year;
        // When only the original title exists it takes the place of the title, and the block below
        // is skipped so the same names aren't added twice. With both titles and a year the order
        // is "Title 2021", "Title", "Original 2021", "Original".
        std::string name = title.empty() ? original : title;
        if (name.empty()) return {};
        if (year > 0) raw.push_back(name + " " + std::to_string(year));
        raw.push_back(name);
        if (!title.empty() && !original.empty()) {
            if (year > 0) raw.push_back(original + " " + std::to_string(year));
            raw.push_back(original);
        }
    } else {
        int64_t season = media.season_number;
        int64_t episode = media.episode_number;
        std::string series = trim(media.series_title);
        std::string base = series.empty() ? title : series;
        // The episode title goes into the combined forms as stored.
        const std::string& episode_title = media.episode_title;
        bool has_episode_title = !is_blank(episode_title);
        if (season > 0 && episode > 0) {
            std::string code = "S" + two_digits(season) + "E" + two_digits(episode);
            for (const std::string* name : {&base, &original}) {
                if (name->empty()) continue;
                if (has_episode_title) raw.push_back(*name + " " + code + " " + episode_title);
                raw.push_back(*name + " " + code);
            }
            // With a base name, a different original title and an episode title, the loop has
            // already produced four names, so this fifth one falls to the cap. It gets its turn
            // when a name is missing or repeated.
            if (has_episode_title) raw.push_back(episode_title + " " + code);
        }
    }

    std::vector<std::string> out;
    std::vector<std::string> seen;
    for (const auto& candidate : raw) {
        std::string text = trim(candidate);
        if (text.empty()) continue;
        // Names that differ only in ASCII letter case count as one, and the first spelling is
        // kept.
        std::string key = ascii_lower(text);
        if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
        seen.push_back(std::move(key));
        out.push_back(std::move(text));
        // Checked after repeats are dropped, so a duplicate never uses up a place.
        if (out.size() == kMaxCandidates) break;
    }
    return out;
}

Json danmaku_match_body(const MediaItem& media, std::string_view candidate) {
    std::string title = trim(media.title);
    std::string series = trim(media.series_title);
    std::string episode_title = trim(media.episode_title);
    // Values up to 10,000,000 are taken to be seconds already. A 24-minute episode of
    // 14,400,000,000 ticks becomes 1440; a fraction of a second is dropped.
    int64_t duration = media.duration;
    // Media-server durations arrive in ticks of 100 ns; a comment API wants
    // seconds.
    if (duration > kTicksPerSecond) duration /= kTicksPerSecond;

    Json body = Json::object();
    body["fileName"] = std::string(candidate);
    body["title"] = series.empty() ? title : series;
    // Without an episode title the item's own title is sent here, while the title field above
    // prefers the series name.
    body["episodeTitle"] = episode_title.empty() ? title : episode_title;
    body["season"] = positive_or_null(media.season_number);
    body["episode"] = positive_or_null(media.episode_number);
    body["year"] = positive_or_null(media.year);
    body["duration"] = positive_or_null(duration);
    return body;
}

std::string danmaku_content_type(const HttpResponse& response) {
    std::string value = response.content_type();
    // One control or non-ASCII byte discards the whole value rather than just that byte; tabs are
    // allowed.
    for (unsigned char c : value)
        if (c != '\t' && (c < 0x20 || c > 0x7E)) return {};
    return value;
}

std::optional<Json> fetch_adapter_danmaku(const std::string& url, const MediaItem& media, const HttpClient& client,
                                          const DanmakuLimits& limits) {
    if (names_comment_document(url)) return std::nullopt;
    auto root = normalize_adapter_base_url(url);
    if (!root) return std::nullopt;
    auto candidates = danmaku_match_candidates(media);
    if (candidates.empty()) return std::nullopt;

    std::string match_url = *root + "/api/v2/match";
    append_log("INFO",
               "Danmaku adapter probe: base=" + redact_url(*root) + " candidates=" + std::to_string(candidates.size()));
    // Decides what running out of candidates means. Once a reply has looked like a match API, the
    // result is a definite failure and no direct GET follows; if none did, the URL is left to the
    // direct mode.
    bool adapter_seen = false;

    for (const auto& candidate : candidates) {
        append_log("INFO", "Danmaku adapter match candidate: " + candidate);
        auto sent = client.send(
            json_post(match_url, danmaku_match_body(media, candidate), scaled_time_limit(limits.match_headers)));
        if (!sent) {
            if (is_header_timeout(sent.error())) append_log("WARN", "Danmaku adapter match timed out.");
            else append_log("WARN", "Danmaku adapter match failed: " + sent.error().message());
            // A failed request ends only this candidate. It says nothing about whether an adapter
            // is there, so adapter_seen stays as it was.
            continue;
        }
        if (sent->body_error) {
            append_log("WARN", "Danmaku adapter match read failed: " + sent->body_error->message());
            continue;
        }
        if (!sent->success()) {
            append_log("WARN", "Danmaku adapter match HTTP " + std::to_string(sent->status));
            continue;
        }
        auto reply = parse_json(sent->text());
        if (!reply || !reply->is_object()) continue;
        // Any one of these keys is enough, so a reply that carries just an errorCode still
        // identifies an adapter. Other JSON objects don't.
        if (!reply->contains("isMatched") && !reply->contains("matches") && !reply->contains("errorCode")) continue;
        adapter_seen = true;

        auto matches = value_array(*reply, "matches");
        if (!matches.empty()) {
            append_log("INFO", "Danmaku adapter match result: candidate=" + candidate +
                                   " items=" + std::to_string(matches.size()));
            // Entries are tried in the server's order and the first with comments wins. If the
            // first three yield nothing, the next candidate is tried.
            for (size_t i = 0; i < matches.size() && i < kEntriesPerMatch; ++i)
                if (auto answer = fetch_entry_comments(*root, matches[i], client, limits)) return answer;
        } else if (value_bool(*reply, "isMatched") || value_bool(*reply, "success")) {
            append_log("WARN", "Danmaku adapter matched without episode id.");
        }
    }

    if (!adapter_seen) return std::nullopt;
    append_log("WARN", "Danmaku adapter found no matching episode.");
    return fail("Danmaku source did not match the current media.");
}

Json fetch_direct_danmaku(const std::string& url, const HttpClient& client) {
    append_log("INFO", "Danmaku direct request: " + redact_url(url));
    HttpRequest request;
    request.url = url;
    auto sent = client.send(request);
    if (!sent) {
        std::string message = "Danmaku request failed: " + sent.error().message();
        append_log("WARN", message);
        return fail(message);
    }
    std::string content_type = danmaku_content_type(*sent);
    if (sent->body_error) return fail("Danmaku response read failed: " + sent->body_error->message());
    std::string body = sent->text();
    if (!sent->success()) {
        append_log("WARN", "Danmaku direct HTTP " + std::to_string(sent->status) + " from " + redact_url(url));
        // The address is the user's and may carry a key the server echoes.
        return fail(compact_remote_error("Danmaku", static_cast<uint16_t>(sent->status), body, url_secrets(url)));
    }
    // The trimmed copy is only for this test, which catches web pages served with a success
    // status; the page receives the body untrimmed.
    std::string head = trim(body);
    if (head.rfind("<!DOCTYPE", 0) == 0 || head.rfind("<html", 0) == 0) {
        append_log("WARN", "Danmaku direct returned HTML from " + redact_url(url));
        return fail("Danmaku URL returned an HTML page. Use a direct JSON/XML endpoint or a supported API root.");
    }
    // Must come before the return below, which moves both strings away.
    append_log("INFO", "Danmaku direct loaded: contentType=" + content_type + " bytes=" + std::to_string(body.size()));
    return loaded(std::move(body), std::move(content_type), std::nullopt);
}

Json fetch_danmaku_command(const Json& payload, const DanmakuLimits& limits) {
    std::string url = trim(value_str(payload, "url"));
    if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0) return fail("Invalid danmaku URL.");
    auto client = http_client();
    if (!client) return fail("Danmaku client unavailable: " + client.error().message());
    MediaItem media;
    if (const Json* media_value = member(payload, "media")) media = media_value->get<MediaItem>();
    // One client serves both modes. The move hands over the comment text, which can be large,
    // without copying it out of the optional.
    if (auto answer = fetch_adapter_danmaku(url, media, *client, limits)) return std::move(*answer);
    return fetch_direct_danmaku(url, *client);
}

}  // namespace tavrin
