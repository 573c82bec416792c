#pragma once

// Opens a folder or an address with the desktop's default handler
// ("xdg-open", looked up on PATH), without waiting for it.

#include <optional>
#include <string>

namespace tavrin::platform {

// nullopt on success, else the system's error text.
std::optional<std::string> open_with_desktop(const std::string& target);

}  // namespace tavrin::platform
