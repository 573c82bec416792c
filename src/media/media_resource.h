#pragma once

// The media resource record: one playable version (media
// source) of an item as a MediaResource JSON object of exactly 38 keys, with
// its display texts, formats and audio and subtitle streams.

#include <cstdint>
#include <vector>

#include "core/json_util.h"

namespace tavrin {

// The MediaResource of one media-server media source. Any JSON value is
// accepted; a non-object yields the record of defaults.
Json adapt_resource(const Json& source);

// adapt_resource for each source in order; each result is then annotated
// with `server` (annotate_resource_with_server) unless `server`
// is JSON null. The Json form accepts an array (anything else gives []).
std::vector<Json> adapt_resource_list(const std::vector<Json>& sources, const Json& server);
std::vector<Json> adapt_resource_list(const Json& sources, const Json& server);

// Rank 0 to 3 by the record's `dynamicRange` text (ASCII lower-cased):
// "dolby" or "dv" 3; "hdr" or "hlg" 2; "sdr" 1; otherwise 0.
int resource_format_priority(const Json& resource);

}  // namespace tavrin
