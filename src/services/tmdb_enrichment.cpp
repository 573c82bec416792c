/*
 * Turns TMDB list replies into media items and adds artwork to items that the pages already hold.
 * Trend lists are fetched for movies and shows side by side, cut to length and mapped one result
 * at a time into the item shape. The enrichment paths then take such items back, ask TMDB for
 * images by media type and id, and write the fields for which something came back. Command
 * functions wrap this in response envelopes and read the settings document for each call, so no
 * state is kept between calls.
 */
#include "services/tmdb_enrichment.h"

#include "core/envelope.h"
#include "core/fan_out.h"
#include "core/log.h"
#include "core/settings_store.h"
#include "media/media_item.h"
#include "media/server_config.h"
#include "services/service_config.h"
#include "services/tmdb_client.h"

namespace tavrin {
namespace {

constexpr size_t kTrendsPerType = 20;
// Upper limit on the items one asset request handles; each costs a logo lookup and a backdrop
// lookup.
constexpr size_t kTrendAssetItems = 10;
constexpr size_t kArtImages = 5;

// The fall-back depends on the trimmed text, so a title of only spaces counts as missing and the
// second name is used.
std::string first_trimmed(const Json& value, std::string_view a, std::string_view b) {
    std::string text = trim(value_str(value, a));
    return text.empty() ? trim(value_str(value, b)) : text;
}

// The first four characters of a date as a decimal integer with an
// optional sign; 0 when they are not one.
int64_t year_of(std::string_view date) {
    if (count_chars(date) < 4) return 0;
    std::string head = take_chars(date, 4);
    size_t i = 0;
    bool negative = false;
    if (head[0] == '+' || head[0] == '-') {
        negative = head[0] == '-';
        i = 1;
    }
    if (i == head.size()) return 0;
    // Builds the number digit by digit: "2024-05-01" is cut to "2024" and grows 2, 20, 202, 2024.
    // A sign uses up one of the four characters, so "+202-" gives 202, while "20-1" stops at the
    // dash and gives 0.
    int64_t year = 0;
    for (; i < head.size(); ++i) {
        if (head[i] < '0' || head[i] > '9') return 0;
        year = year * 10 + (head[i] - '0');
    }
    return negative ? -year : year;
}

// Copies at most limit entries in reply order; a shorter list is taken whole.
std::vector<Json> results_of(const Json& reply, size_t limit) {
    std::vector<Json> out;
    for (const Json& result : value_array(reply, "results")) {
        if (out.size() == limit) break;
        out.push_back(result);
    }
    return out;
}

std::vector<Json> items_of(const Json& payload) {
    std::vector<Json> items;
    for (const Json& item : value_array(payload, "items")) items.push_back(item);
    return items;
}

}  // namespace

// Movies and shows name the same facts differently, so each such field is read under the movie
// name first and the show name second. Keys the reply lacks are still written with a default,
// which gives every item the same set of keys.
Json media_from_tmdb_trending(const Json& result, std::string_view media_type) {
    std::string tmdb_id;
    if (auto id = value_i64(result, "id")) tmdb_id = std::to_string(*id);

    std::string date = trim(value_str(result, "release_date"));
    if (date.empty()) date = trim(value_str(result, "first_air_date"));

    std::string backdrop_path = value_str(result, "backdrop_path");
    std::string poster_path = value_str(result, "poster_path");
    // An absent path stays an empty string instead of becoming an image address with no file
    // behind it.
    std::string backdrop = backdrop_path.empty() ? std::string() : tmdb_image_url("w1280", backdrop_path);

    Json item = Json::object();
    // The media type is part of the id because TMDB numbers movies and shows separately: 603
    // becomes "tmdb-movie-603" or "tmdb-tv-603", which do not collide in one list.
    item["id"] = "tmdb-" + std::string(media_type) + "-" + tmdb_id;
    item["title"] = first_trimmed(result, "title", "name");
    item["originalTitle"] = first_trimmed(result, "original_title", "original_name");
    // Left blank here, since list replies carry no logo; enrich_tmdb_trend_assets_command can fill
    // it later.
    item["titleLogo"] = "";
    item["year"] = year_of(date);
    item["rating"] = "";
    item["score"] = value_number(result, "vote_average").value_or(0.0);
    item["genres"] = Json::array();
    item["overview"] = value_str(result, "overview");
    item["backdrop"] = backdrop;
    item["backdrops"] = backdrop.empty() ? Json::array() : Json::array({backdrop});
    item["poster"] = poster_path.empty() ? std::string() : tmdb_image_url("w500", poster_path);
    item["mediaType"] = std::string(media_type);
    item["tmdbId"] = tmdb_id;
    item["canPlay"] = false;
    return item;
}

// Each media type falls back on its own, so a failed movie trend does not discard a good show
// trend. If both the trend and the popular list of one type fail, the whole call fails and the
// other type's results are not returned.
Result<std::vector<Json>> get_tmdb_trend_items(const Json& settings) {
    auto client = TmdbClient::from_config(settings);
    if (!client) return std::move(client).error();
    const TmdbClient& tmdb = *client;

    auto [movies, shows] =
        run_both([&] { return tmdb.trending_day("movie"); }, [&] { return tmdb.trending_day("tv"); });
    if (!movies) {
        append_log("WARN", "TMDB daily movie trend failed, fallback to popular: " + movies.error().message());
        // Overwrites the failed result, so the code below reads movies without knowing which list
        // supplied it.
        movies = tmdb.popular("movie");
        if (!movies) return Error("TMDB popular movie failed", std::move(movies).error());
    }
    if (!shows) {
        append_log("WARN", "TMDB daily TV trend failed, fallback to popular: " + shows.error().message());
        shows = tmdb.popular("tv");
        if (!shows) return Error("TMDB popular TV failed", std::move(shows).error());
    }

    std::vector<Json> items;
    for (const Json& result : results_of(*movies, kTrendsPerType))
        items.push_back(media_from_tmdb_trending(result, "movie"));
    for (const Json& result : results_of(*shows, kTrendsPerType))
        items.push_back(media_from_tmdb_trending(result, "tv"));
    return items;
}

// Works on its own copy of the item and returns it untouched at each early exit, so a caller
// cannot tell a skipped item from a failed lookup.
Json enrich_media_with_tmdb_images(const Json& settings, Json item) {
    const MediaItem media = item.get<MediaItem>();
    if (media.tmdb_id.empty() || (media.media_type != "movie" && media.media_type != "tv")) return item;
    auto client = TmdbClient::from_config(settings);
    if (!client) return item;
    auto backdrops = client->image_backdrops(media.media_type, media.tmdb_id);
    // Checked before any write, so both backdrop fields change together or not at all.
    if (!backdrops || backdrops->empty() || !item.is_object()) return item;
    item["backdrops"] = *backdrops;
    item["backdrop"] = backdrops->front();
    return item;
}

// The bound limits how many items are worked on at once. Each item builds its own client, because
// the single-item function takes settings rather than a client.
std::vector<Json> enrich_media_list_with_tmdb_images(const Json& settings, std::vector<Json> items) {
    return map_bounded(items, kMaxRequestsInFlight,
                       [&](const Json& item, size_t) { return enrich_media_with_tmdb_images(settings, item); });
}

Json enrich_tmdb_images_command(const Json& payload) {
    // Settings are checked before the items, so missing settings are reported even for an empty
    // list.
    auto config = require_config();
    if (!config) return fail(config.error());
    std::vector<Json> items = items_of(payload);
    if (items.empty()) return ok("TMDB image enrichment skipped.", Json::array());
    return ok("TMDB images enriched.", enrich_media_list_with_tmdb_images(*config, std::move(items)));
}

Json enrich_tmdb_trend_assets_command(const Json& payload) {
    auto config = require_config();
    if (!config) return fail(config.error());
    std::vector<Json> items = items_of(payload);
    if (items.empty()) return ok("TMDB trend asset enrichment skipped.", Json::array());
    auto client = TmdbClient::from_config(*config);
    if (!client) return fail(client.error());
    // One client serves the whole batch; the worker threads only read it.
    const TmdbClient& tmdb = *client;
    // Items past the tenth are dropped from the answer, not passed through: 14 items in, 10 out.
    if (items.size() > kTrendAssetItems) items.resize(kTrendAssetItems);

    auto enriched = map_bounded(items, kMaxRequestsInFlight, [&](const Json& original, size_t) {
        Json item = original;
        const MediaItem media = item.get<MediaItem>();
        auto [logo, backdrops] = run_both([&] { return tmdb.title_logo(media.media_type, media.tmdb_id); },
                                          [&] { return tmdb.image_backdrops(media.media_type, media.tmdb_id); });
        // The two lookups are judged separately, so a failed logo request does not hold back the
        // backdrops. Only the list is replaced here; the single "backdrop" keeps its value, unlike
        // in enrich_media_with_tmdb_images.
        if (item.is_object()) {
            if (logo && !logo->empty()) item["titleLogo"] = *logo;
            if (backdrops && !backdrops->empty()) item["backdrops"] = *backdrops;
        }
        return item;
    });
    return ok("TMDB trend assets enriched.", enriched);
}

// Sends no request: it returns the first five backdrops the item already carries. A payload
// without "media" is answered as a success with an empty list.
Json get_art_images_command(const Json& payload) {
    const Json* media = member(payload, "media");
    Json images = Json::array();
    if (media) {
        for (const Json& image : value_array(*media, "backdrops")) {
            if (images.size() == kArtImages) break;
            images.push_back(image);
        }
    }
    return ok("Art images loaded.", images);
}

Json check_tmdb_connection_command(const Json& payload) {
    Json config = read_config_raw();
    std::string key = trim(value_str(payload, "apiKey"));
    // The typed key is tried in memory only; saving it is the settings
    // page's decision.
    if (!key.empty()) merge_object(config, Json{{"tmdbApiKey", key}});
    auto client = TmdbClient::from_config(config);
    if (!client) return fail(client.error());
    const TmdbClient& tmdb = *client;

    auto [movies, shows] = run_both([&] { return tmdb.popular("movie"); }, [&] { return tmdb.popular("tv"); });
    if (!movies) return fail("TMDB popular movie failed: " + movies.error().message());
    if (!shows) return fail("TMDB popular TV failed: " + shows.error().message());

    auto movie_results = value_array(*movies, "results");
    auto tv_results = value_array(*shows, "results");
    Json result = Json::object();
    // These count the entries of the one page fetched, not TMDB's totals.
    result["movieCount"] = movie_results.size();
    result["tvCount"] = tv_results.size();
    result["movieSample"] =
        movie_results.empty() ? std::string() : first_trimmed(movie_results.front(), "title", "name");
    result["tvSample"] = tv_results.empty() ? std::string() : first_trimmed(tv_results.front(), "name", "title");
    return ok("TMDB connection is available.", result);
}

}  // namespace tavrin
