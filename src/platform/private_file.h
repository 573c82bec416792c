#pragma once

// Files only their owner may read: they hold addresses with access tokens.

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace tavrin::platform {

// Replaces path with data atomically: a reader sees the old file or the new
// one, never a part, and a failed write leaves the old file whole. The data
// goes to a temporary file (0600) in the same folder, is synced to disk and
// renamed over path; then the folder is synced, so that the new file also
// lasts through a crash. The failure is the system's text.
Result<void> write_private_file(const std::filesystem::path& path, std::string_view data);

// Creates path empty (0600) when missing and takes group and other access
// away from an existing one, so that a program that later opens it for
// writing keeps those rights. The failure is the system's text.
Result<void> make_private_file(const std::filesystem::path& path);

}  // namespace tavrin::platform
