#pragma once

// Image addresses of media-server items: scaled primary,
// backdrop and thumb images, the unscaled logo, and the backdrop list of a
// MediaItem. The server address is written unchanged, the item Id unchanged,
// tags and the access token percent-encoded.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_util.h"
#include "media/server_config.h"

namespace tavrin {

// Query of a scaled image address, without the leading "?": "tag=" (when the
// tag is not empty), "maxWidth=", "maxHeight=", "quality=" (each when given)
// and always "api_key=" with the encoded token of config, joined by
// "&".
std::string image_params(const ServerConfig& config, std::string_view tag, std::optional<uint32_t> max_width,
                         std::optional<uint32_t> max_height, std::optional<uint32_t> quality);

// The address of one image of the item by kind: "logo", "backdrop", "thumb"
// (exact, case-sensitive) or anything else for the primary image; "" when the
// item has no Id or no such image.
std::string image_url(const ServerConfig& config, const Json& item, std::string_view kind);

// The backdrop list (the `backdrops` of a MediaItem): one address per
// non-empty string among the first five BackdropImageTags, numbered by
// position; empty when the item has no Id.
std::vector<std::string> image_backdrop_list(const ServerConfig& config, const Json& item);

}  // namespace tavrin
