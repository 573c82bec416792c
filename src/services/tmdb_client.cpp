/*
 * Talks to TMDB: cleans up the user's key, sends GET requests with it, and picks logos and
 * backdrops from the replies. from_config joins credential, HTTP client and API root into a
 * TmdbClient, and its other methods all send through request_json, which alone decides how the key
 * travels and what counts as a failure. Lists are retried with other languages, while image
 * replies go to the pick and rank functions, which need no client.
 */
#include "services/tmdb_client.h"

#include <algorithm>
#include <array>

#include "core/log.h"
#include "core/utf8.h"
#include "services/service_config.h"

namespace tavrin {
namespace {

// Case-sensitive, in this order: each one may repeat.
constexpr std::array<const char*, 4> kPrefixes{"api_key=", "apikey=", "Bearer ", "bearer "};
constexpr std::array<const char*, 2> kLanguages{"zh-CN", "en-US"};

// Removes every leading and trailing c but none inside; text made only of c becomes empty.
void strip_char(std::string& text, char c) {
    size_t start = text.find_first_not_of(c);
    if (start == std::string::npos) {
        text.clear();
        return;
    }
    size_t end = text.find_last_not_of(c);
    text = text.substr(start, end - start + 1);
}

void strip_prefix_repeated(std::string& text, std::string_view prefix) {
    while (text.compare(0, prefix.size(), prefix) == 0) text.erase(0, prefix.size());
}

// Pieces of text between runs of (Unicode) white space.
std::vector<std::string> split_white_space(std::string_view text) {
    std::vector<std::string> pieces;
    std::string current;
    for (size_t i = 0; i < text.size();) {
        // Steps by whole characters, because a Unicode space such as U+3000 takes several bytes
        // and couldn't be recognised one byte at a time.
        size_t len = next_utf8_char(text, i).length;
        std::string_view cp = text.substr(i, len);
        i += len;
        if (is_blank(cp)) {
            if (!current.empty()) pieces.push_back(std::move(current));
            // The string may just have been moved from, so it is cleared to a known state before
            // it is reused.
            current.clear();
        } else {
            current += cp;
        }
    }
    if (!current.empty()) pieces.push_back(std::move(current));
    return pieces;
}

// The length of 32 and the narrow alphabet let a key be told from the words around it in pasted
// text.
bool looks_like_key(std::string_view piece) {
    if (piece.size() < 32) return false;
    return std::all_of(piece.begin(), piece.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
               c == '-';
    });
}

bool is_media_type(std::string_view media_type) { return media_type == "movie" || media_type == "tv"; }

}  // namespace

// Accepts a key as people paste it. Quotes go first because they hide the prefixes:
// "api_key=Bearer abc" in quotes loses the quotes, then "api_key=", then "Bearer ", and leaves
// abc. The default key passes through the same steps.
Result<TmdbCredential> clean_tmdb_credential(std::string_view setting, std::string_view default_key) {
    std::string text = trim(setting);
    if (text.empty()) text = trim(default_key);
    strip_char(text, '"');
    strip_char(text, '\'');
    for (const char* prefix : kPrefixes) strip_prefix_repeated(text, prefix);
    text = trim(text);

    // The whole text stands in as the key unless a piece looks like one, so a short or unusual key
    // is still tried.
    std::string key = text;
    for (const auto& piece : split_white_space(text)) {
        if (looks_like_key(piece)) {
            key = piece;
            break;
        }
    }
    if (key.empty()) return Error("TMDB API key is empty");

    TmdbCredential credential;
    // Guesses the kind from the shape. Two dots fit the three parts of a JWT, and more than 80
    // characters is taken as a token too; a plain 32-character key without dots meets neither
    // test.
    bool bearer = key.rfind("eyJ", 0) == 0 || std::count(key.begin(), key.end(), '.') == 2 || key.size() > 80;
    credential.kind = bearer ? TmdbCredentialKind::Bearer : TmdbCredentialKind::ApiKey;
    credential.key = std::move(key);
    return credential;
}

Result<TmdbClient> TmdbClient::from_config(const Json& settings) {
    ServiceConfig services = service_config();
    auto credential = clean_tmdb_credential(value_str(settings, "tmdbApiKey"), services.tmdb_default_key);
    if (!credential) return std::move(credential).error();
    auto client = http_client();
    if (!client) return Error(client.error().message());
    return TmdbClient(std::move(credential).value(), std::move(client).value(), services.tmdb_api_root);
}

Result<Json> TmdbClient::request_json(std::string_view path, const QueryPairs& query) const {
    std::string url = m_api_root;
    if (path.empty() || path.front() != '/') url += '/';
    url += path;

    std::vector<std::string> pairs;
    for (const auto& [name, value] : query) {
        // A pair with a blank name or value is left out entirely, so callers can pass optional
        // parameters without checking them.
        if (is_blank(name) || is_blank(value)) continue;
        pairs.push_back(url_encode(name) + "=" + url_encode(value));
    }
    // An API key travels in the query and a bearer token in the Authorization header, never both.
    if (!bearer()) pairs.push_back("api_key=" + url_encode(key()));
    for (size_t i = 0; i < pairs.size(); ++i) {
        url += i == 0 ? '?' : '&';
        url += pairs[i];
    }

    HttpRequest request;
    request.url = std::move(url);
    request.headers.emplace_back("Accept", "application/json");
    if (bearer()) {
        request.headers.emplace_back("Authorization", "Bearer " + key());
        request.origin_bound_headers.push_back("Authorization");
    }

    request.max_body_bytes = kMaxJsonReplyBytes;

    auto sent = m_client.send(request);
    if (!sent) return Error("TMDB request failed", std::move(sent).error());
    const HttpResponse& response = *sent;
    if (response.body_error) return Error("TMDB request failed", Error(cut_short_message(*response.body_error)));
    std::string body = response.text();

    // A server that echoes its request would show the key on the page.
    if (!response.success())
        return Error(compact_remote_error("TMDB", static_cast<uint16_t>(response.status), body, {key()}));
    // An empty success is an error, so a caller that gets a value knows it was parsed from a real
    // document.
    if (response.status == 204 || is_blank(body))
        return Error("TMDB returned HTTP " + std::to_string(response.status) + " with an empty response body");
    auto parsed = parse_json(body);
    if (!parsed) return Error("TMDB returned invalid JSON", Error("the reply body is not JSON"));
    return std::move(*parsed);
}

// Tries zh-CN, then en-US, then no language at all, and returns the first reply that succeeds,
// even if its list is empty. When all three fail the caller sees the last error.
Result<Json> TmdbClient::list_with_languages(std::string path, bool first_page) const {
    std::optional<Error> last;
    for (size_t attempt = 0; attempt <= kLanguages.size(); ++attempt) {
        QueryPairs query;
        if (first_page) query.emplace_back("page", "1");
        // The extra round, where attempt equals the number of languages, must not index the array;
        // this test guards it and leaves the parameter out.
        if (attempt < kLanguages.size()) query.emplace_back("language", kLanguages[attempt]);
        auto reply = request_json(path, query);
        if (reply) return reply;
        last = std::move(reply).error();
    }
    return last ? std::move(*last) : Error("TMDB popular request failed");
}

Result<Json> TmdbClient::trending_day(std::string_view media_type) const {
    if (!is_media_type(media_type)) return Error("Unsupported TMDB media type: " + std::string(media_type));
    return list_with_languages("/trending/" + std::string(media_type) + "/day", false);
}

Result<Json> TmdbClient::popular(std::string_view media_type) const {
    if (!is_media_type(media_type)) return Error("Unsupported TMDB media type: " + std::string(media_type));
    return list_with_languages("/" + std::string(media_type) + "/popular", true);
}

Result<Json> TmdbClient::images(std::string_view media_type, std::string_view tmdb_id) const {
    // The id is encoded but the media type goes in as given; title_logo and image_backdrops check
    // it before calling.
    std::string path = "/" + std::string(media_type) + "/" + url_encode(tmdb_id) + "/images";
    return request_json(path, {{"include_image_language", "zh,null,en"}});
}

Result<std::string> TmdbClient::title_logo(std::string_view media_type, std::string_view tmdb_id) const {
    // A blank id or unsupported type is a successful empty answer without a request, so only real
    // request failures come back as errors.
    if (is_blank(tmdb_id) || !is_media_type(media_type)) return std::string();
    auto reply = images(media_type, tmdb_id);
    if (!reply) return std::move(reply).error();
    return pick_title_logo(*reply);
}

Result<std::vector<std::string>> TmdbClient::image_backdrops(std::string_view media_type,
                                                             std::string_view tmdb_id) const {
    if (is_blank(tmdb_id) || !is_media_type(media_type)) return std::vector<std::string>();
    auto reply = images(media_type, tmdb_id);
    if (!reply) return std::move(reply).error();
    return rank_backdrops(*reply);
}

std::string pick_title_logo(const Json& images) {
    auto logos = value_array(images, "logos");
    if (logos.empty()) return {};
    auto language_is = [](const Json& logo, auto&& test) {
        const Json* lang = member(logo, "iso_639_1");
        return test(lang);
    };
    auto find = [&](auto&& test) -> const Json* {
        for (const Json& logo : logos)
            if (language_is(logo, test)) return &logo;
        return nullptr;
    };
    // Preference runs from Chinese to logos without a language (tag missing, not a string or
    // empty), then English, then whatever comes first. The last step is valid because an empty
    // list has already returned.
    const Json* chosen = find([](const Json* l) { return l && l->is_string() && *l == "zh"; });
    if (!chosen) chosen = find([](const Json* l) { return !l || !l->is_string() || l->get<std::string>().empty(); });
    if (!chosen) chosen = find([](const Json* l) { return l && l->is_string() && *l == "en"; });
    if (!chosen) chosen = &logos.front().get();

    const Json* path = member(*chosen, "file_path");
    // Only the chosen logo is considered: if it has no usable path the result is empty, and no
    // other logo is tried.
    if (!path || !path->is_string() || is_blank(path->get<std::string>())) return {};
    return tmdb_image_url("w500", path->get<std::string>());
}

std::vector<std::string> rank_backdrops(const Json& images) {
    struct Ranked {
        int64_t votes;
        double average;
        // Points into the images document, which must outlive the ranking.
        const Json* entry;
    };
    std::vector<Ranked> ranked;
    for (const Json& entry : value_array(images, "backdrops"))
        ranked.push_back(
            {value_i64(entry, "vote_count").value_or(0), value_number(entry, "vote_average").value_or(0), &entry});
    // A NaN average compares false both ways, so it counts as equal and the
    // stable sort keeps the reply's order for it.
    std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
        // The vote count outweighs the average: 10 votes at 5.0 rank ahead of 3 votes at 9.0. The
        // average only settles ties.
        if (a.votes != b.votes) return a.votes > b.votes;
        return a.average > b.average;
    });

    std::vector<std::string> out;
    for (const auto& r : ranked) {
        // Counts addresses already produced, so entries without a usable path don't use up one of
        // the five places.
        if (out.size() == 5) break;
        const Json* path = member(*r.entry, "file_path");
        if (!path || !path->is_string() || is_blank(path->get<std::string>())) continue;
        out.push_back(tmdb_image_url("w780", path->get<std::string>()));
    }
    return out;
}

// "/movie/popular?page=2&region=US" gives the path "/movie/popular" and the pairs page=2 and
// region=US. Names and values are taken as written, without decoding, since request_json does the
// encoding.
std::pair<std::string, QueryPairs> tmdb_split_endpoint(std::string_view endpoint) {
    size_t mark = endpoint.find('?');
    std::string path(endpoint.substr(0, mark));
    QueryPairs pairs;
    if (mark == std::string_view::npos) return {std::move(path), std::move(pairs)};
    std::string_view query = endpoint.substr(mark + 1);
    while (true) {
        size_t amp = query.find('&');
        std::string_view piece = query.substr(0, amp);
        if (!is_blank(piece)) {
            // Only the first "=" splits, so "a=b=c" gives a and "b=c". A piece without one gets an
            // empty value, which request_json then leaves out.
            size_t eq = piece.find('=');
            if (eq == std::string_view::npos) pairs.emplace_back(std::string(piece), std::string());
            else pairs.emplace_back(std::string(piece.substr(0, eq)), std::string(piece.substr(eq + 1)));
        }
        if (amp == std::string_view::npos) break;
        query = query.substr(amp + 1);
    }
    return {std::move(path), std::move(pairs)};
}

Result<Json> fetch_tmdb_json(const Json& settings, std::string_view endpoint) {
    auto [path, pairs] = tmdb_split_endpoint(endpoint);
    auto client = TmdbClient::from_config(settings);
    if (!client) return std::move(client).error();
    return client->request_json(path, pairs);
}

}  // namespace tavrin
