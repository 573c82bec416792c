#pragma once

// Reading a whole file into memory.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/result.h"

namespace tavrin::platform {

// The file's bytes; nullopt when it does not exist. A file that exists but
// cannot be read (permission, I/O error, a folder in its place) fails with
// errno_text's words. A file larger than max_bytes (0 = no cap) fails with
// ErrorKind::TooLarge and is not read past the cap: a regular file whose
// size says so is not read at all, and one that grows while it is read
// stops there all the same.
Result<std::optional<std::string>> read_file(const std::filesystem::path& path, size_t max_bytes = 0);

}  // namespace tavrin::platform
