#pragma once

// Opens a folder or an address with the desktop's default handler
// ("xdg-open", looked up on PATH), without waiting for it.

#include <string>

#include "platform/result.h"

namespace tavrin::platform {

// Fails with the system's error text when the handler cannot be started.
Result<void> open_with_desktop(const std::string& target);

}  // namespace tavrin::platform
