#include "emby/resource_candidates.h"

#include <algorithm>

#include "core/envelope.h"
#include "core/settings_store.h"
#include "emby/aggregated.h"
#include "emby/profiles.h"
#include "emby/request.h"
#include "media/annotations.h"
#include "media/identity_keys.h"
#include "media/media_item.h"
#include "media/media_resource.h"

namespace tavrin {
namespace {

// A candidate with the rank of its picture format, which orders the list.
struct RankedCandidate {
    int priority = 0;
    Json record;
};

Json resource_candidate(const ServerProfileFields& server, const std::string& media_id, const Json& media,
                        const std::string& resource_id, Json resource) {
    Json candidate{{"id", media_id + "::" + resource_id},
                   {"serverId", server.id},
                   {"serverName", server.name},
                   {"serverIcon", server.icon},
                   {"media", media}};
    candidate["resource"] = std::move(resource);
    return candidate;
}

// The search hits of one server that are the same title as the reference,
// kept as the server's raw item objects.
std::vector<Json> matching_items(const ServerConfig& config, const Json& reply, const MediaItem& reference) {
    std::vector<Json> matches;
    for (const Json& element : value_array(reply, "Items")) {
        if (media_matches_reference(media_item_from_server(config, element), reference)) matches.push_back(element);
    }
    return matches;
}

// The candidates of one matched item: its playback information's media
// sources when the server gives them, else those the search hit carried.
// A hit without an id stands for the page's own record, sent on as it came.
void append_candidates(std::vector<RankedCandidate>& out, const ServerConfig& config, const ServerProfile& profile,
                       const Json& match, const Json& reference_record, const MediaItem& reference) {
    MediaItem hit = media_item_from_server(config, match);
    Json media = hit.id.empty() ? reference_record : Json(hit);
    // The page's own record was read into reference, so its id is the one
    // the record carries.
    const std::string& media_id = hit.id.empty() ? reference.id : hit.id;
    annotate_media_with_server(media, profile);
    const ServerProfileFields server = server_profile_fields(profile);

    std::string item_id = trim(value_str(match, "Id"));
    if (item_id.empty()) item_id = trim(reference.id);

    auto info = get_playback_info(config, item_id);
    const Json* sources = info ? member(*info, "MediaSources") : nullptr;
    if (!sources || !sources->is_array()) sources = member(match, "MediaSources");
    if (!sources || !sources->is_array()) return;

    for (const Json& source : *sources) {
        const MediaResource built = media_resource_from_server(source);
        Json resource = built;
        annotate_resource_with_server(resource, profile);
        out.push_back({resource_format_priority(built),
                       resource_candidate(server, media_id, media, built.resource_id, std::move(resource))});
    }
}

}  // namespace

std::string candidate_search_term(const MediaItem& media) {
    for (const std::string* name : {&media.series_title, &media.title, &media.original_title}) {
        std::string term = trim(*name);
        if (!term.empty()) return term;
    }
    return {};
}

void from_json(const Json& payload, ResourceCandidatesPayload& read) {
    const Json* media = member(payload, "media");
    read.media = media && !media->is_null() ? std::optional<Json>(*media) : std::nullopt;
    read.reference = read.media ? read.media->get<MediaItem>() : MediaItem();
    read.own_server = read.media ? value_str(*read.media, "sourceServerId") : std::string();
}

Json get_aggregated_resource_candidates(const ResourceCandidatesPayload& payload) {
    if (!payload.media) return fail("Missing media payload.");

    const MediaItem& reference = payload.reference;
    Json settings = read_config_raw();
    std::string term = candidate_search_term(reference);
    if (term.empty()) return ok("Aggregate resources loaded.", Json::array());

    const std::string& own_server = payload.own_server;
    // All servers at once; on each, the search and then its matches'
    // playback information one after another.
    auto per_server = each_server(settings, [&](const ServerProfile& profile) {
        std::vector<RankedCandidate> found;
        auto config = server_config_from_server(profile);
        if (!config) return found;
        std::string path = "/Users/" + user_segment(*config) +
                           "/Items?Recursive=true&StartIndex=0&Limit=24&SearchTerm=" + url_encode(term) +
                           "&IncludeItemTypes=Movie,Series,Episode&Fields=" + std::string(detail_item_fields);
        auto reply = emby_fetch(*config, HttpMethod::Get, path);
        if (!reply) return found;

        std::vector<Json> matches = matching_items(*config, *reply, reference);
        // The title's own server always offers the title's own versions,
        // even when its search hits do not look like the same title.
        if (matches.empty() && own_server == profile.id) matches.push_back(Json{{"Id", reference.id}});

        for (const Json& match : matches) append_candidates(found, *config, profile, match, *payload.media, reference);
        return found;
    });
    std::vector<RankedCandidate> candidates;
    for (auto& found : per_server)
        for (RankedCandidate& candidate : found) candidates.push_back(std::move(candidate));

    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const RankedCandidate& a, const RankedCandidate& b) { return a.priority > b.priority; });
    Json list = Json::array();
    for (RankedCandidate& candidate : candidates) list.push_back(std::move(candidate.record));
    return ok("Aggregate resources loaded.", std::move(list));
}

}  // namespace tavrin
