// The detail page of one title: the item, its playable versions, cast,
// seasons and episodes of a series, a movie's collection, similar titles
// and art images. Every request goes to the title's own server, one after
// another.

#include "core/envelope.h"
#include "core/settings_store.h"
#include "emby/bodies.h"
#include "emby/profiles.h"
#include "emby/request.h"
#include "media/image_urls.h"
#include "media/media_item.h"
#include "media/media_resource.h"
#include "media/orderings.h"

namespace tavrin {
namespace {

constexpr size_t kMaxCast = 24;
constexpr size_t kMaxArtImages = 5;

// The raw Items of a successful reply; nullopt when the request failed or
// the reply has no Items array.
std::optional<Json> fetch_raw_items(const ServerConfig& config, const std::string& path) {
    auto reply = emby_fetch(config, HttpMethod::Get, path);
    if (!reply) return std::nullopt;
    const Json* items = member(*reply, "Items");
    if (!items || !items->is_array()) return std::nullopt;
    // Returned as a copy, since items points into the local reply. An empty array is still a
    // value, so callers can tell "no items" from "no answer".
    return *items;
}

Json cast_member(const ServerConfig& config, const Json& person) {
    std::string raw_id = value_str(person, "Id");
    std::string id = trim(raw_id);
    // The trimmed id is for the page, with the name standing in when it is blank; the address
    // below uses the id exactly as the server sent it. A person with only the name "Ann" gets the
    // id "Ann" and no photo.
    if (id.empty()) id = trim(value_str(person, "Name"));
    std::string character = trim(value_str(person, "Role"));
    // A person without a role is described by type instead, so a crew entry of type "Director"
    // shows that word.
    if (character.empty()) character = trim(value_str(person, "Type"));
    std::string photo;
    // Person ids are encoded like every other id, so an odd id cannot
    // change the address.
    if (!raw_id.empty())
        photo =
            config.url + "/Items/" + url_encode(raw_id) + "/Images/Primary?" + image_params(config, "", 220, 330, 82);
    return Json{{"id", id},
                {"name", value_str(person, "Name")},
                {"character", character},
                {"type", value_str(person, "Type")},
                {"photo", photo}};
}

}  // namespace

Json get_emby_detail(CommandContext&, const DetailPayload& payload) {
    auto config_result = config_for_media_payload(payload.server);
    if (!config_result) return fail(config_result.error());
    const ServerConfig& config = config_result->server;

    // user and item are ready for use in a path and are spliced into the addresses below without
    // further encoding.
    std::string user = user_segment(config);
    std::string item = url_encode(payload.id);
    std::string detail_fields = std::string(detail_item_fields);
    std::string fields = std::string(item_fields);

    auto raw_result =
        emby_fetch(config, HttpMethod::Get, "/Users/" + user + "/Items/" + item + "?Fields=" + detail_fields);
    // The last point at which the command can fail. From here on, a request without a usable
    // answer only leaves its section empty or brings in a substitute.
    if (!raw_result) return fail("Detail failed: " + raw_result.error().message());
    const Json raw = std::move(raw_result).value();
    const MediaItem media = media_item_from_server(config, raw);

    Json cast = Json::array();
    for (const Json& person : value_array(raw, "People")) {
        if (cast.size() == kMaxCast) break;
        cast.push_back(cast_member(config, person));
    }

    // target is the item whose playable versions are listed. It starts as the title itself; for a
    // series, an episode takes its place below if one can be fetched.
    Json target = raw;
    std::vector<MediaItem> seasons;
    Json episodes = Json::array();
    Json collection = Json::array();
    std::string type = value_str(raw, "Type");

    if (type == "Series") {
        if (auto items =
                fetch_raw_items(config, "/Shows/" + item + "/Seasons?UserId=" + user + "&Fields=" + detail_fields))
            for (const Json& season : *items) seasons.push_back(media_item_from_server(config, season));
        std::string season_id = payload.season_id;
        // With no season asked for, the first one in the server's order is opened. If the season
        // list is empty too, no episodes are requested.
        if (season_id.empty() && !seasons.empty()) season_id = trim(seasons[0].id);
        if (!season_id.empty()) {
            auto items = fetch_raw_items(config, "/Shows/" + item + "/Episodes?UserId=" + user +
                                                     "&SeasonId=" + url_encode(season_id) + "&Fields=" + detail_fields);
            if (items && !items->empty()) {
                // The first episode is the default, replaced when the requested id is found: with
                // episodes e1, e2, e3 and e2 requested, target is e2; with an id from another
                // season it stays e1.
                target = (*items)[0];
                for (const Json& episode : *items) {
                    if (value_str(episode, "Id") == payload.episode_id) {
                        target = episode;
                        break;
                    }
                }
            }
            if (items)
                for (const Json& episode : *items) episodes.push_back(adapt_media_item(config, episode));
        }
    } else if (type == "Movie") {
        std::string movie_id = value_str(raw, "Id");
        // There is no direct question here for the collection a film belongs to, so the box sets
        // are opened one by one until one contains it. That costs a request per box set tried, up
        // to and including the match.
        if (auto box_sets = fetch_raw_items(
                config, "/Users/" + user + "/Items?Recursive=true&IncludeItemTypes=BoxSet&Fields=" + fields)) {
            for (const Json& box_set : *box_sets) {
                auto movies = fetch_raw_items(config, "/Users/" + user +
                                                          "/Items?ParentId=" + url_encode(value_str(box_set, "Id")) +
                                                          "&Recursive=false&IncludeItemTypes=Movie&Fields=" + fields);
                // A box set that could not be read is passed over, and the search goes on with the
                // next one.
                if (!movies) continue;
                bool contains = false;
                for (const Json& movie : *movies)
                    if (value_str(movie, "Id") == movie_id) contains = true;
                if (!contains) continue;
                // The whole box set is listed, the film on display included, and the search ends,
                // so a film in several sets shows only the first match.
                for (const Json& movie : *movies) collection.push_back(adapt_media_item(config, movie));
                break;
            }
        }
    }

    // Resources carry the profile of the server they came from.
    const Json* profile = find_server_profile(config_result->settings, config.server_id);

    Json sources = Json::array();
    // Asked for target, not for the title on the page, so a series lists the versions of the
    // chosen episode.
    auto info = get_playback_info(config, value_str(target, "Id"));
    const Json* info_sources = info ? member(*info, "MediaSources") : nullptr;
    // The playback reply wins whenever it has a MediaSources array, even an empty one. The item's
    // own array is used only when that is missing, and with neither the list stays empty.
    if (info_sources && info_sources->is_array()) sources = *info_sources;
    else if (const Json* own = member(target, "MediaSources"); own && own->is_array()) sources = *own;
    Json resources = Json::array();
    for (Json& resource : adapt_resource_list(sources, profile ? *profile : Json()))
        resources.push_back(std::move(resource));

    Json similar = Json::array();
    auto similar_items =
        fetch_raw_items(config, "/Items/" + item + "/Similar?UserId=" + user + "&Limit=24&Fields=" + fields);
    // An empty answer is treated like a failed request: both fall back to a choice from the 80
    // most recently added films and series, made by comparing them with this title.
    if (similar_items && !similar_items->empty()) {
        for (const Json& entry : *similar_items) similar.push_back(adapt_media_item(config, entry));
    } else {
        std::vector<MediaItem> recent;
        if (auto items = fetch_raw_items(config, "/Users/" + user +
                                                     "/Items?Recursive=true&Limit=80&SortBy=DateCreated&SortOrder="
                                                     "Descending&IncludeItemTypes=Movie,Series&Fields=" +
                                                     fields))
            for (const Json& entry : *items) recent.push_back(media_item_from_server(config, entry));
        for (const MediaItem& entry : recommend_from_library(media, recent)) similar.push_back(entry);
    }

    Json art = Json::array();
    for (const Json& backdrop : media.backdrops) {
        // Keeps the first five backdrops in their existing order.
        if (art.size() == kMaxArtImages) break;
        art.push_back(backdrop);
    }

    // The reply has the same members for each type of title; seasons, episodes and collection are
    // simply empty arrays where they do not apply.
    return ok("Detail loaded.", Json{{"media", media},
                                     {"resources", std::move(resources)},
                                     {"cast", std::move(cast)},
                                     {"seasons", seasons},
                                     {"episodes", std::move(episodes)},
                                     {"collection", std::move(collection)},
                                     {"similar", std::move(similar)},
                                     {"artImages", std::move(art)}});
}

}  // namespace tavrin
