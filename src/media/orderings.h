#pragma once

// Orderings, the carousel pick and recommendations.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/json_util.h"
#include "media/media_item.h"

namespace tavrin {

// The recent order: stable; `dateCreated` text descending (bytes as unsigned
// values, missing last), then `year` integer descending.
std::vector<Json> sort_recent(std::vector<Json> items);

// The carousel pick, seeded with the system clock's
// nanoseconds since the epoch XOR the last eight bytes (big-endian) of a new
// random v4 UUID; 0 when the clock reads before the epoch.
std::vector<Json> pick_recent_carousel(const std::vector<Json>& items, size_t count);
// The same pick with an injected seed (used for fixed-vector tests).
std::vector<Json> pick_recent_carousel_seeded(const std::vector<Json>& items, size_t count, uint64_t seed);

// The seed pick_recent_carousel uses (reads the clock, draws a UUID).
uint64_t carousel_seed();
// The carousel shuffle alone: for i from size-1 down to 1, j = splitmix64
// output of (seed XOR i * 0x9E3779B97F4A7C15) mod (i + 1), swap i and j.
void carousel_shuffle(std::vector<Json>& pool, uint64_t seed);

// Up to 18 library items of the reference's mediaType, other than the
// reference, ranked by shared genres (+0.25 for the same year), best first.
std::vector<MediaItem> recommend_from_library(const MediaItem& reference, const std::vector<MediaItem>& library);

}  // namespace tavrin
