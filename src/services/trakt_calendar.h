#pragma once

// The linked Trakt user's episode calendar, from one week back to about
// five weeks ahead, each episode flattened into a `CalendarEntry` with a
// picture: Trakt's own pictures first, TMDB stills or show backdrops as
// fall-back when the user entered a TMDB key.
//
// Blocks its calling thread (a runtime worker).

#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_util.h"

namespace tavrin {

// The first day of the calendar: the local date seven calendar days before
// now, "%Y-%m-%d".
std::string calendar_start_date(std::time_t now);

// A Trakt picture reference made into an https address.
std::string normalize_image_url(std::string_view text);
// The first usable picture under the JSON pointers, normalised; "" if none.
std::string first_image_from_paths(const Json& item, const std::vector<std::string>& pointers);
std::string calendar_trakt_image(const Json& item);

// The TMDB still of the episode, else the show's first backdrop.
std::optional<std::string> tmdb_episode_calendar_image(const Json& config, const Json& item);

// One calendar item of the reply as a `CalendarEntry`.
Json calendar_entry(const Json& item, size_t position, const Json& config);

// Command body; answers a response envelope.
Json get_trakt_calendar_command();

}  // namespace tavrin
