#pragma once

// Continue watching: the titles a user has started on one server and not
// finished. Two server lists feed it (the resume list and the resumable
// items); an episode watched to the end gives way to the episode after it,
// and each series is listed once. Every failure only shortens the list.
//
// The two lists are asked at once, and once both are in, the successors
// of all finished episodes at once (each lookup's log entries written in
// list order); the aggregated command asks all servers at once.
//
// Threads: any worker thread; the calls block for as long as the server
// takes (these requests have no time limit beyond the request layer's).

#include <optional>
#include <vector>

#include "core/json_util.h"
#include "media/media_item.h"
#include "media/server_config.h"

namespace tavrin {

// The watched fraction from which an episode counts as finished.
inline constexpr double kFinishedProgress = 0.92;

// The continue-watching list of the server that config (a ServerConfig)
// describes, as MediaItems without server annotation. Never fails.
std::vector<Json> get_continue_watching(const ServerConfig& config);

// The episode that follows the finished episode `media` in its series, as
// the server orders the series' episodes, carrying the next-episode marker
// (progress 0, progressTicks 0, resumeLabel "下一集"); nullopt when there is
// none or the server cannot say.
std::optional<MediaItem> next_episode_after(const ServerConfig& config, const MediaItem& media);

// get_aggregated_continue_watching: one ServerGroup "resume-{id}" per
// configured server, in stored order. Always answers ok.
Json aggregated_continue_watching();

}  // namespace tavrin
