#include "emby/continue_watching.h"

#include <future>

#include "core/envelope.h"
#include "core/runtime.h"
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

std::string resume_list_path(const Json& config) {
    return "/Users/" + user_segment(config) + "/Items/Resume?Recursive=true&Limit=72&Fields=" +
           std::string(item_fields);
}

std::string resumable_items_path(const Json& config) {
    return "/Users/" + user_segment(config) +
           "/Items?Recursive=true&Limit=72&SortBy=DatePlayed&SortOrder=Descending&Filters=IsResumable"
           "&IncludeItemTypes=Movie,Episode&Fields=" +
           std::string(item_fields);
}

}  // namespace

std::optional<Json> next_episode_after(const Json& config, const Json& media) {
    std::string series_id = value_str(media, "seriesId");
    if (series_id.empty()) return std::nullopt;

    std::string path = "/Shows/" + url_encode(series_id) + "/Episodes?UserId=" + user_segment(config) +
                       "&Fields=" + std::string(item_fields);
    auto reply = emby_fetch(config, HttpMethod::Get, path);
    if (!reply) return std::nullopt;

    auto episodes = value_array(*reply, "Items");
    std::string id = value_str(media, "id");
    for (size_t i = 0; i < episodes.size(); ++i) {
        if (value_str(episodes[i].get(), "Id") != id) continue;
        if (i + 1 >= episodes.size()) return std::nullopt;
        Json next = adapt_media_item(config, episodes[i + 1].get());
        next["progress"] = 0.0;
        next["progressTicks"] = 0;
        next["resumeLabel"] = kNextEpisodeLabel;
        return next;
    }
    return std::nullopt;
}

std::vector<Json> get_continue_watching(const Json& config) {
    // Both lists are asked at once; one failing never cancels the other.
    auto resumable = spawn_task([config] { return emby_fetch(config, HttpMethod::Get, resumable_items_path(config)); });
    Result<Json> resume = emby_fetch(config, HttpMethod::Get, resume_list_path(config));
    Result<Json> recent = resumable.get();

    std::vector<Json> working;
    for (const Result<Json>* reply : {&resume, &recent}) {
        if (!*reply) continue;
        for (const Json& element : value_array(reply->value(), "Items")) {
            Json media = adapt_media_item(config, element);
            double progress = value_number(media, "progress").value_or(0.0);
            if (value_str(media, "mediaType") == "episode" && progress >= kFinishedProgress) {
                // A finished episode leaves the list; its successor, if
                // any, takes its place.
                if (auto next = next_episode_after(config, media)) working.push_back(std::move(*next));
                continue;
            }
            working.push_back(std::move(media));
        }
    }
    return unique_resume_items(std::move(working));
}

Json aggregated_continue_watching() {
    Json settings = read_config_raw();
    Json groups = Json::array();
    for (const Json& profile : server_profiles(settings)) {
        std::vector<Json> items;
        if (auto config = server_config_from_server(settings, profile)) {
            items = get_continue_watching(*config);
            annotate_media_list_with_server(items, profile);
        }
        groups.push_back(server_group("resume", profile, std::move(items)));
    }
    return ok(kAggregateMessage, std::move(groups));
}

}  // namespace tavrin
