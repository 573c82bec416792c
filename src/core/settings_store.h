#pragma once

// The settings document: one JSON object in "tavrin-config.json" in the
// data folder. There is no cache: every read parses the file afresh and
// every write rewrites it whole.
//
// Writes are serialised by one process-wide lock around read-merge-write
// and replace the file atomically (temporary file, fsync, rename), so no
// reader ever meets a half-written file. Between callers the last writer
// wins. A stored file that is not a JSON object is kept beside as
// "tavrin-config.json.invalid" before a write replaces it. The folder is
// created 0700 and the file 0600: it holds access tokens.

#include <filesystem>
#include <functional>
#include <optional>

#include "core/json_util.h"
#include "core/result.h"

namespace tavrin {

Result<std::filesystem::path> app_data_dir();
Result<std::filesystem::path> settings_path();

Json default_settings();
Json read_config_stored();
Json read_config_raw();
void merge_object(Json& target, Json patch);
Result<Json> write_config(Json patch);
// A read-modify-write that no other write can interleave with: make_patch
// sees the document as read_config_raw gives it and returns the patch to
// write (or an error, and nothing is written). Keep make_patch quick and
// free of network waits; it runs under the store's write lock.
Result<Json> update_config(const std::function<Result<Json>(const Json& current)>& make_patch);
Result<Json> require_config();

// The bufferSizeMb rule: a strict integer clamped to 128..10240, else 384.
int64_t normalized_buffer_size(const Json& stored);

// Active-server projection.
Json current_server_config(Json document);
std::optional<Json> active_line(const Json& profile);

// The default icon-library document address.
inline constexpr const char* kDefaultIconLibrary =
    "https://raw.githubusercontent.com/tavrin-app/icons/main/tavrin-icons.json";

// Creates a folder (and its parents) with owner-only access for new parts.
Result<void> create_private_dir(const std::filesystem::path& dir);

}  // namespace tavrin
