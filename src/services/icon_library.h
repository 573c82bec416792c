#pragma once

// Icon libraries: JSON documents on web hosts that list server icons by
// address. The native side only fetches and normalises them.

#include "core/json_util.h"

namespace tavrin {

// The library the settings list until the user changes them.
inline constexpr const char* kDefaultIconLibrary =
    "https://raw.githubusercontent.com/tavrin-app/icons/main/tavrin-icons.json";

// The `IconEntry` list of a library document: one entry per element of
// "icons" that has an address.
Json icon_entries(const Json& document);

// Command body; answers a response envelope.
Json fetch_icon_library_command(const Json& payload);

}  // namespace tavrin
