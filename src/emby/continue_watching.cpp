/*
 * Builds the list of titles to resume, for one server or for each configured one.
 * get_continue_watching fetches two lists, sets finished episodes aside, looks up their successors
 * with next_episode_after, puts those in the vacated places and removes duplicates last.
 * aggregated_continue_watching runs this per profile and wraps each result in a group, which stays
 * empty for a server without a usable configuration.
 */
#include "emby/continue_watching.h"

#include "core/envelope.h"
#include "core/fan_out.h"
#include "core/settings_store.h"
#include "emby/aggregated.h"
#include "emby/profiles.h"
#include "emby/request.h"
#include "media/annotations.h"
#include "media/identity_keys.h"
#include "media/media_item.h"

namespace tavrin {
namespace {

constexpr const char* kNextEpisodeLabel = "下一集";
constexpr const char* kAggregateMessage = "Aggregate continue watching loaded.";

std::string resume_list_path(const ServerConfig& config) {
    return "/Users/" + user_segment(config) +
           "/Items/Resume?Recursive=true&Limit=72&Fields=" + std::string(item_fields);
}

std::string resumable_items_path(const ServerConfig& config) {
    return "/Users/" + user_segment(config) +
           "/Items?Recursive=true&Limit=72&SortBy=DatePlayed&SortOrder=Descending&Filters=IsResumable"
           "&IncludeItemTypes=Movie,Episode&Fields=" +
           std::string(item_fields);
}

}  // namespace

std::optional<MediaItem> next_episode_after(const ServerConfig& config, const MediaItem& media) {
    if (media.series_id.empty()) return std::nullopt;

    std::string path = "/Shows/" + url_encode(media.series_id) + "/Episodes?UserId=" + user_segment(config) +
                       "&Fields=" + std::string(item_fields);
    auto reply = emby_fetch(config, HttpMethod::Get, path);
    if (!reply) return std::nullopt;

    auto episodes = value_array(*reply, "Items");
    for (size_t i = 0; i < episodes.size(); ++i) {
        if (value_str(episodes[i].get(), "Id") != media.id) continue;
        // The finished episode is the last one in the server's order, so nothing follows it.
        if (i + 1 >= episodes.size()) return std::nullopt;
        MediaItem next = media_item_from_server(config, episodes[i + 1].get());
        // The successor may carry watch progress of its own; it is reset so that the entry reads
        // as a fresh start under the label.
        next.progress = 0.0;
        next.progress_ticks = 0;
        next.resume_label = kNextEpisodeLabel;
        return next;
    }
    return std::nullopt;
}

std::vector<Json> get_continue_watching(const ServerConfig& config) {
    // Both lists are asked at once; one failing never cancels the other.
    auto [resume, recent] = run_both([&] { return emby_fetch(config, HttpMethod::Get, resume_list_path(config)); },
                                     [&] { return emby_fetch(config, HttpMethod::Get, resumable_items_path(config)); });

    // A finished episode leaves the list; its successor, if any, takes its
    // place. The successors are looked up together once both lists are in.
    std::vector<MediaItem> working;
    std::vector<MediaItem> finished;
    // finished[k] came from place finished_at[k] in working. The places are recorded in ascending
    // order, which lets the merge below walk them with a single index.
    std::vector<size_t> finished_at;
    for (const Result<Json>* reply : {&resume, &recent}) {
        if (!*reply) continue;
        for (const Json& element : value_array(reply->value(), "Items")) {
            MediaItem media = media_item_from_server(config, element);
            // Both conditions count: an episode at 0.92 gives way to the next one, while a film at
            // 0.95 stays in the list.
            if (media.is_episode() && media.progress >= kFinishedProgress) {
                finished_at.push_back(working.size());
                finished.push_back(std::move(media));
                // An empty item holds the place, so later titles keep their positions while the
                // successors are looked up.
                working.emplace_back();
                continue;
            }
            working.push_back(std::move(media));
        }
    }
    auto successors = map_bounded_in_order(finished, kMaxRequestsInFlight, [&](const MediaItem& media, size_t) {
        return next_episode_after(config, media);
    });

    std::vector<MediaItem> list;
    list.reserve(working.size());
    size_t next = 0;
    for (size_t i = 0; i < working.size(); ++i) {
        // With working [A, empty, C] and finished_at [1], a successor B gives [A, B, C], and no
        // successor gives [A, C]. The placeholder itself is never copied out.
        if (next < finished_at.size() && finished_at[next] == i) {
            if (auto& successor = successors[next++]) list.push_back(std::move(*successor));
            continue;
        }
        list.push_back(std::move(working[i]));
    }
    std::vector<Json> records;
    // Duplicates are removed only after the merge, so a successor is weighed together with titles
    // that were already in the two lists.
    for (const MediaItem& media : unique_resume_items(std::move(list))) records.push_back(media);
    return records;
}

Json aggregated_continue_watching() {
    Json settings = read_config_raw();
    auto groups = each_server(settings, [&](const ServerProfile& profile) {
        std::vector<Json> items;
        if (auto config = server_config_from_server(profile)) {
            items = get_continue_watching(*config);
            // The per-server list comes back without server marks, so they are added here, where
            // the profile is known.
            annotate_media_list_with_server(items, profile);
        }
        return server_group("resume", profile, std::move(items));
    });
    Json list = Json::array();
    for (Json& group : groups) list.push_back(std::move(group));
    return ok(kAggregateMessage, std::move(list));
}

}  // namespace tavrin
