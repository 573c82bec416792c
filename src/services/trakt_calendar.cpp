/*
 * Answers the calendar command by turning Trakt's reply into flat entries with pictures. The
 * command takes current settings from ensure_trakt_token, requests the date window, and on a 401
 * refreshes the token and asks once more. The items are then copied, cut to kMaxItems and given to
 * map_bounded, since building one entry may itself need TMDB requests. Each entry is read through
 * slash-separated pointers, so a missing branch gives a default and not a failure. Its picture
 * comes from Trakt's own lists first and from TMDB after that.
 */
#include "services/trakt_calendar.h"

#include <charconv>

#include "core/envelope.h"
#include "core/fan_out.h"
#include "services/service_config.h"
#include "services/tmdb_client.h"
#include "services/trakt.h"

namespace tavrin {
namespace {

// Also bounds the picture requests: an entry makes at most two TMDB fetches, so one calendar makes
// at most 192.
constexpr size_t kMaxItems = 96;

// Follows one object key per step: "/show/ids/tmdb" reads "show", then "ids", then "tmdb", and a
// missing step ends the walk with null. The first character is skipped unchecked, so a pointer
// must begin with a slash; "" gives the item itself. Escapes such as "~1" are not decoded. The
// result points into item and lives no longer than it.
const Json* at_pointer(const Json& item, const std::string& pointer) {
    const Json* node = &item;
    size_t i = 1;
    while (node && i <= pointer.size()) {
        size_t next = pointer.find('/', i);
        std::string key = pointer.substr(i, next == std::string::npos ? std::string::npos : next - i);
        node = member(*node, key);
        if (next == std::string::npos) break;
        i = next + 1;
    }
    return node;
}

// Stays empty for a missing or unsuitable value, so a caller can tell "absent" from a real 0.
std::optional<int64_t> i64_at(const Json& item, const std::string& pointer) {
    const Json* value = at_pointer(item, pointer);
    return value ? json_i64(*value) : std::nullopt;
}

std::string text_at(const Json& item, const std::string& pointer) {
    const Json* value = at_pointer(item, pointer);
    return value && value->is_string() ? value->get<std::string>() : std::string();
}

// An integer, or a text holding one with an optional sign; else 0.
int64_t loose_i64(const Json* value) {
    if (!value) return 0;
    if (auto number = json_i64(*value)) return *number;
    if (!value->is_string()) return 0;
    std::string text = value->get<std::string>();
    std::string_view digits = text;
    // from_chars takes a "-" but not a "+".
    if (!digits.empty() && digits.front() == '+') {
        digits.remove_prefix(1);
        if (!digits.empty() && digits.front() == '-') return 0;
    }
    if (digits.empty()) return 0;
    int64_t out = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
    // The whole text must be used up: "12a" stops at the "a" and gives 0, as does a number too
    // large for 64 bits.
    if (error != std::errc() || end != digits.data() + digits.size()) return 0;
    return out;
}

// Looks at the first picture alone; when that one has no path, later ones are not tried.
std::optional<std::string> first_file_path(const Json& reply, std::string_view key) {
    const Json* list = member(reply, key);
    if (!list || !list->is_array() || list->empty()) return std::nullopt;
    const Json* path = member(list->front(), "file_path");
    if (!path || !path->is_string()) return std::nullopt;
    return tmdb_image_url("w780", path->get<std::string>());
}

}  // namespace

std::string calendar_start_date(std::time_t now) {
    std::tm local{};
    localtime_r(&now, &local);
    // Seven calendar days back at noon: a daylight-saving change between
    // then and now can move the clock by an hour but never off the day.
    local.tm_mday -= 7;
    local.tm_hour = 12;
    local.tm_min = 0;
    local.tm_sec = 0;
    // Makes mktime work out daylight saving for the target day; today's flag could be wrong for
    // it.
    local.tm_isdst = -1;
    // mktime also repairs a day below 1: 3 March becomes day -4, which is 24 February in a common
    // year.
    std::time_t start = std::mktime(&local);
    std::tm day{};
    localtime_r(&start, &day);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &day);
    return text;
}

std::string normalize_image_url(std::string_view raw) {
    std::string text = trim(raw);
    if (text.empty()) return text;
    if (text.rfind("http://", 0) == 0 || text.rfind("https://", 0) == 0) return text;
    if (text.rfind("//", 0) == 0) return "https:" + text;
    size_t start = text.find_first_not_of('/');
    return "https://" + (start == std::string::npos ? std::string() : text.substr(start));
}

// The order of the pointers is the order of preference. A value may be one text or an array of
// texts or objects with a "url"; blank ones are passed over and the search goes on.
std::string first_image_from_paths(const Json& item, const std::vector<std::string>& pointers) {
    for (const auto& pointer : pointers) {
        const Json* value = at_pointer(item, pointer);
        if (!value) continue;
        if (value->is_string()) {
            if (!is_blank(value->get<std::string>())) return normalize_image_url(value->get<std::string>());
            continue;
        }
        if (!value->is_array()) continue;
        for (const Json& element : *value) {
            if (element.is_string() && !is_blank(element.get<std::string>()))
                return normalize_image_url(element.get<std::string>());
            std::string url = value_str(element, "url");
            if (!is_blank(url)) return normalize_image_url(url);
        }
    }
    return {};
}

// The episode's own pictures come before the show's, so that entries of one show can differ.
std::string calendar_trakt_image(const Json& item) {
    static const std::vector<std::string> kPointers{"/episode/images/screenshot", "/episode/images/fanart",
                                                    "/show/images/fanart",        "/show/images/poster",
                                                    "/show/images/banner",        "/show/images/thumb"};
    return first_image_from_paths(item, kPointers);
}

std::optional<std::string> tmdb_episode_calendar_image(const Json& config, const Json& item) {
    int64_t show = loose_i64(at_pointer(item, "/show/ids/tmdb"));
    // Without a positive show id neither request can be addressed, so none is made.
    if (show <= 0) return std::nullopt;
    int64_t season = i64_at(item, "/episode/season").value_or(0);
    int64_t number = i64_at(item, "/episode/number").value_or(0);
    const std::string languages = "?include_image_language=zh-CN,zh,null,en";
    // Season 0 and missing numbers skip the still and go straight to the show's backdrops. A
    // failed request or an empty still list falls through to them too.
    if (season >= 1 && number >= 1) {
        auto reply = fetch_tmdb_json(config, "/tv/" + std::to_string(show) + "/season/" + std::to_string(season) +
                                                 "/episode/" + std::to_string(number) + "/images" + languages);
        if (reply)
            if (auto still = first_file_path(*reply, "stills")) return still;
    }
    auto reply = fetch_tmdb_json(config, "/tv/" + std::to_string(show) + "/images" + languages);
    if (reply) return first_file_path(*reply, "backdrops");
    return std::nullopt;
}

Json calendar_entry(const Json& item, size_t position, const Json& config) {
    std::string poster = calendar_trakt_image(item);
    // Only a key the user entered pays for these requests, not the
    // program's default key.
    if (poster.empty() && !is_blank(value_str(config, "tmdbApiKey")))
        poster = tmdb_episode_calendar_image(config, item).value_or("");

    auto trakt_id = i64_at(item, "/episode/ids/trakt");
    const Json* show_tmdb = at_pointer(item, "/show/ids/tmdb");
    const Json* episode_tmdb = at_pointer(item, "/episode/ids/tmdb");

    Json entry = Json::object();
    // An item without a Trakt id takes its place in the list as id, so the sixth item gets "5".
    entry["id"] = trakt_id ? std::to_string(*trakt_id) : std::to_string(position);
    entry["title"] = text_at(item, "/show/title");
    entry["episodeTitle"] = text_at(item, "/episode/title");
    entry["seasonNumber"] = i64_at(item, "/episode/season").value_or(0);
    entry["episodeNumber"] = i64_at(item, "/episode/number").value_or(0);
    entry["airDate"] = text_at(item, "/first_aired");
    entry["poster"] = poster;
    // The TMDB ids are passed on in the form Trakt sent them, number or text, with null for a
    // missing one.
    entry["showTmdbId"] = show_tmdb ? *show_tmdb : Json(nullptr);
    entry["episodeTmdbId"] = episode_tmdb ? *episode_tmdb : Json(nullptr);
    return entry;
}

Json get_trakt_calendar_command() {
    auto config = ensure_trakt_token(TokenRefresh::IfDue);
    if (!config) return fail(config.error());
    const Json* enabled = member(*config, "traktEnabled");
    if (!(enabled && enabled->is_boolean() && enabled->get<bool>()) || value_str(*config, "traktAccessToken").empty())
        return fail("Trakt is not linked.");

    // 45 days from a start seven days back leave 38 days, counting today.
    std::string path = "/calendars/my/shows/" + calendar_start_date(std::time(nullptr)) + "/45?extended=full,images";
    auto reply = trakt_api_get(*config, path);
    if (!reply) {
        // The status is known only from the error text, so this test depends on the wording used
        // by trakt_api_get. Other failures are reported without a refresh.
        if (reply.error().message().find("Trakt HTTP 401") == std::string::npos)
            return fail("Trakt calendar failed: " + reply.error().message());
        // The refused token is read from the old settings before the assignment replaces them. The
        // retry must use the new ones, and a second failure is final.
        config = ensure_trakt_token(TokenRefresh::Force, unix_now, value_str(*config, "traktAccessToken"));
        if (!config) return fail("Trakt refresh failed: " + config.error().message());
        reply = trakt_api_get(*config, path);
        if (!reply) return fail("Trakt calendar failed: " + reply.error().message());
    }

    std::vector<Json> items;
    if (reply->is_array())
        for (const Json& item : *reply) {
            if (items.size() == kMaxItems) break;
            items.push_back(item);
        }
    // Bound after the possible refresh, so the entries are built with the settings that last
    // worked.
    const Json& settings = *config;
    auto entries = map_bounded(items, kMaxRequestsInFlight, [&](const Json& item, size_t position) {
        return calendar_entry(item, position, settings);
    });
    return ok("Trakt calendar loaded.", entries);
}

}  // namespace tavrin
