/*
 * Looks up embedded front-end files by path, unpacks them and names their MIME type. The three
 * steps share no state: find_asset yields an entry, decompress_asset turns it into the served
 * bytes, and content_type_for needs only the path.
 */
#include "context/assets.h"

#include <array>
#include <utility>

#include <brotli/decode.h>

#include "core/json_util.h"

namespace tavrin::context {

const AssetEntry* find_asset(AssetTable table, std::string_view request_path) {
    // Only the root is rewritten; another folder path such as "/assets/" has to be in the table
    // under that exact name.
    if (request_path.empty() || request_path == "/") request_path = "/index.html";
    for (const AssetEntry& entry : table)
        if (entry.path == request_path) return &entry;
    return nullptr;
}

Result<std::string> decompress_asset(const AssetEntry& entry) {
    // The one-shot decoder needs its whole output space up front, so the stored size decides the
    // allocation.
    std::string out(entry.original_size, '\0');
    // Goes in as the buffer's capacity and comes back as the number of bytes written.
    size_t decoded = out.size();
    // An empty file still has a (tiny) brotli stream; an empty buffer must
    // not be passed as a null pointer.
    auto* buffer = out.empty() ? nullptr : reinterpret_cast<uint8_t*>(out.data());
    uint8_t scratch = 0;
    BrotliDecoderResult result = BrotliDecoderDecompress(entry.size, entry.data, &decoded, buffer ? buffer : &scratch);
    // A stream that decodes without error but to fewer bytes than recorded is refused as well.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != entry.original_size)
        return Error("damaged embedded asset " + std::string(entry.path));
    return out;
}

std::string_view content_type_for(std::string_view path) {
    // The array length is written out, so it must be raised when a row is added.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 22> kTypes{{
        {"html", "text/html"},        {"htm", "text/html"},
        {"js", "text/javascript"},    {"mjs", "text/javascript"},
        {"css", "text/css"},          {"json", "application/json"},
        {"map", "application/json"},  {"txt", "text/plain"},
        {"svg", "image/svg+xml"},     {"png", "image/png"},
        {"jpg", "image/jpeg"},        {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},         {"webp", "image/webp"},
        {"avif", "image/avif"},       {"ico", "image/x-icon"},
        {"woff", "font/woff"},        {"woff2", "font/woff2"},
        {"ttf", "font/ttf"},          {"otf", "font/otf"},
        {"wasm", "application/wasm"}, {"webmanifest", "application/manifest+json"},
    }};
    // The folder part is dropped first so that its dots do not count: "/v1.2/readme" has no
    // extension.
    size_t slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    size_t dot = name.rfind('.');
    // A name that only begins with a dot, such as ".config", is treated as having no extension.
    if (dot == std::string_view::npos || dot == 0) return "application/octet-stream";
    std::string extension = ascii_lower(name.substr(dot + 1));
    for (const auto& [ext, type] : kTypes)
        if (ext == extension) return type;
    return "application/octet-stream";
}

}  // namespace tavrin::context
