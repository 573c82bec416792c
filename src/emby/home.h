#pragma once

// The home page of the active server in one answer (a HomePage): the
// library views as categories, a row of newest titles for each of the first
// four, the de-duplicated newest titles, a random carousel with its hero,
// continue watching, and the trend list with its status text.
//
// The steps run one after another, except the four rows (together, each
// under its own limit) and continue watching beside the TMDB trends. The
// views and rows are the only requests under a time limit: the page must
// not wait on a slow server for them, while everything after them is worth
// waiting for.
//
// Threads: any worker thread; blocks until the page is assembled.

#include <chrono>

#include "core/dispatch.h"
#include "core/json_util.h"

namespace tavrin {

inline constexpr std::chrono::milliseconds kHomeViewsLimit{8000};
inline constexpr std::chrono::milliseconds kHomeRowLimit{3000};
inline constexpr size_t kHomeRowCount = 4;
inline constexpr size_t kCarouselCount = 5;
inline constexpr size_t kTrendFallbackCount = 40;

// get_emby_home: "Emby home loaded." with the HomePage, or the failure of
// require_config when no server is logged in.
Json get_emby_home();

// Tests only: multiplies the views and row time limits (1 in the program),
// so a row that times out does not hold a test for seconds.
void scale_home_time_limits_for_testing(double factor);

// Installs get_emby_home and the aggregated commands into the registry.
void install_home_commands(CommandRegistry& registry);

}  // namespace tavrin
