#pragma once

// The home page of the active server in one answer (a HomePage): the
// library views as categories, a row of newest titles for each of the first
// four, the de-duplicated newest titles, a random carousel with its hero,
// continue watching, and the trend list with its status text.
//
// Only the rows depend on another request (the views), so the carousel
// source, continue watching and the TMDB trends start together with the
// views, and the four rows together once the views are in: the page takes
// about two server round trips. The views and rows are the only requests
// under a time limit: the page must not wait on a slow server for them,
// while the rest is worth waiting for. The log reads as if the steps ran
// one after another (views, rows, carousel source, continue watching,
// trends).
//
// Threads: any worker thread; blocks until the page is assembled.

#include <chrono>
#include <vector>

#include "core/dispatch.h"
#include "core/json_util.h"

namespace tavrin {

inline constexpr std::chrono::milliseconds kHomeViewsLimit{8000};
inline constexpr std::chrono::milliseconds kHomeRowLimit{3000};
inline constexpr size_t kHomeRowCount = 4;
inline constexpr size_t kCarouselCount = 5;
inline constexpr size_t kTrendFallbackCount = 40;

// get_emby_home: "Emby home loaded." with the HomePage, or the failure of
// require_server when no server is logged in.
Json get_emby_home();

// Tests only: the same as scale_time_limits_for_testing (core/time_limits.h),
// which scales every fixed limit of the program, these among them.
void scale_home_time_limits_for_testing(double factor);

// The rows of get_emby_home and the aggregated commands.
std::vector<CommandSpec> home_command_rows();

}  // namespace tavrin
