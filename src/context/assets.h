#pragma once

// The embedded front end: one entry per built file of the page, keyed by its
// path from the site root ("/index.html", "/assets/index-….js"), holding the
// file's bytes compressed with brotli. The running program reads no front-end
// file from disk; the shell serves these entries, decompressed, to its web
// views.
//
// Threads: the table is immutable; every function here is pure and may be
// called from any thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace tavrin::context {

struct AssetEntry {
    std::string_view path;  // from the site root, beginning "/"
    const uint8_t* data;    // brotli stream
    size_t size;            // stored (compressed) bytes
    size_t original_size;   // served bytes
};

using AssetTable = std::span<const AssetEntry>;

// The table generated from the front end's build; linked from tavrin::assets.
AssetTable embedded_assets();

// The entry for a request path: exact match, "" and "/" meaning the root
// page. Never looks outside the table.
const AssetEntry* find_asset(AssetTable table, std::string_view request_path);

// The file's bytes; an error when the stored stream is damaged.
Result<std::string> decompress_asset(const AssetEntry& entry);

// The MIME type served for a path, by its extension (case-insensitive);
// "application/octet-stream" for anything unknown.
std::string_view content_type_for(std::string_view path);

}  // namespace tavrin::context
