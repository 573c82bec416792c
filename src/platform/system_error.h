#pragma once

// The system's words for an errno value, the one text every layer shows
// for a failed system call.

#include <string>

namespace tavrin::platform {

std::string errno_text(int code);

}  // namespace tavrin::platform
