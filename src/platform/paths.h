#pragma once

// Where things live on this system. No dependency on the rest of the
// program: failures come back as empty results or error texts.

#include <filesystem>
#include <optional>
#include <string>

namespace tavrin::platform {

// The folder of the running executable (from /proc/self/exe).
std::filesystem::path executable_dir();

// A private (0700) folder for sockets: $XDG_RUNTIME_DIR when set and
// usable, else a per-user folder in the temp folder. Empty on failure.
std::filesystem::path runtime_dir();

}  // namespace tavrin::platform
