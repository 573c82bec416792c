#pragma once

// Identity keys and de-duplication: how one title is recognised
// across servers ("tmdb:{}", "episode:{}:{}:{}:{}", "media:{}:{}") and how
// repeats are removed from lists of MediaItem records.

#include <string>
#include <vector>

#include "core/json_util.h"
#include "media/media_item.h"

namespace tavrin {

// The identity keys of a MediaItem, in a fixed order; possibly empty,
// possibly with repeats.
std::vector<std::string> normalized_media_keys(const MediaItem& item);

// True when the two items share at least one identity key.
bool media_matches_reference(const MediaItem& item, const MediaItem& reference);

// Keeps the first item of each `id` (exact text); drops items whose id is
// missing, not a string or "". Order of the survivors kept.
std::vector<Json> unique_by_id(std::vector<Json> items);

// Keeps the first item of each resume key: "series:{seriesId}" for an
// episode with a non-empty seriesId, else "item:{id}". Order kept.
std::vector<MediaItem> unique_resume_items(std::vector<MediaItem> items);

}  // namespace tavrin
