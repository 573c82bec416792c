/*
 * Orders items for display and picks short lists from them. The rankings sort small keys paired
 * with indices into the input, so whole records are moved or copied only once the order is
 * settled, and the sorts are stable, so ties keep input order. The carousel pick ranks by date,
 * cuts a pool, shuffles it and keeps the front; its randomness comes from one seed, so equal
 * items, count and seed give an equal pick.
 */
#include "media/orderings.h"

#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <utility>

#include "media/uuid.h"

namespace tavrin {

namespace {

constexpr size_t kCarouselPoolSize = 160;
constexpr size_t kRecommendationLimit = 18;

// std::string compares through char_traits<char>::compare, i.e. memcmp:
// bytes as unsigned values, a proper prefix first.
int compare_bytes(const std::string& a, const std::string& b) { return a.compare(b); }

// A missing year counts as 0 and so sorts after any positive year.
int64_t integer(const Json& item, std::string_view key) { return value_i64(item, key).value_or(0); }

// Depends on seed and i alone, with no state carried between steps; the products wrap modulo 2^64
// by design of unsigned arithmetic.
uint64_t mix(uint64_t seed, uint64_t i) {
    uint64_t x = seed ^ (i * 0x9E3779B97F4A7C15ULL);
    uint64_t z = x ^ (x >> 30);
    z *= 0xBF58476D1CE4E5B9ULL;
    z ^= z >> 27;
    z *= 0x94D049BB133111EBULL;
    z ^= z >> 31;
    return z;
}

}  // namespace

std::vector<Json> sort_recent(std::vector<Json> items) {
    if (items.size() < 2) return items;
    std::vector<std::pair<std::pair<std::string, int64_t>, size_t>> keys;
    keys.reserve(items.size());
    for (size_t i = 0; i < items.size(); ++i)
        keys.push_back({{value_str(items[i], "dateCreated"), integer(items[i], "year")}, i});
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) {
        // Dates compare as text, so the order is chronological only among dates written in the
        // same format.
        int c = compare_bytes(a.first.first, b.first.first);
        if (c != 0) return c > 0;
        return a.first.second > b.first.second;
    });
    std::vector<Json> out;
    out.reserve(items.size());
    // Each index occurs once in keys, so no item is moved from twice.
    for (const auto& key : keys) out.push_back(std::move(items[key.second]));
    return out;
}

uint64_t carousel_seed() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    // A negative count would wrap to a huge value in the unsigned conversion below.
    if (since.count() < 0) return 0;
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
    auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds);
    uint64_t ns = static_cast<uint64_t>(seconds.count()) * 1000000000ULL + static_cast<uint64_t>(nanos.count());
    UuidBytes uuid = random_uuid_v4();
    uint64_t u = 0;
    for (size_t k = 8; k < 16; ++k) u = (u << 8) | uuid[k];
    return ns ^ u;
}

void carousel_shuffle(std::vector<Json>& pool, uint64_t seed) {
    // Also guards the loop start: size() - 1 would wrap for an empty pool.
    if (pool.size() < 2) return;
    for (uint64_t i = pool.size() - 1; i >= 1; --i) {
        // j lies in 0..i, so an element may stay in place; with three elements, i = 2 draws from
        // 0..2, then i = 1 from 0..1.
        uint64_t j = mix(seed, i) % (i + 1);
        std::swap(pool[i], pool[j]);
    }
}

namespace {

template <class SeedSource>
std::vector<Json> pick_carousel(const std::vector<Json>& items, size_t count, SeedSource seed_source) {
    std::vector<std::pair<std::string, size_t>> eligible;
    for (size_t i = 0; i < items.size(); ++i)
        if (!value_str(items[i], "backdrop").empty() || !value_str(items[i], "poster").empty())
            eligible.push_back({value_str(items[i], "dateCreated"), i});
    std::stable_sort(eligible.begin(), eligible.end(),
                     [](const auto& a, const auto& b) { return compare_bytes(a.first, b.first) > 0; });

    // With count 10, 500 eligible items give a pool of 160 and 40 give 40; with count 200, 500
    // give 200.
    const size_t pool_size = std::min(std::max(count, kCarouselPoolSize), eligible.size());
    std::vector<Json> pool;
    pool.reserve(pool_size);
    for (size_t k = 0; k < pool_size; ++k) pool.push_back(items[eligible[k].second]);

    // A pool that fits within count keeps its newest-first order, and the seed source is not
    // called at all.
    if (pool_size > count) carousel_shuffle(pool, seed_source());
    pool.resize(std::min(count, pool_size));
    return pool;
}

}  // namespace

std::vector<Json> pick_recent_carousel(const std::vector<Json>& items, size_t count) {
    // Passes the function, not its result, so the clock and the UUID are used only when a shuffle
    // happens.
    return pick_carousel(items, count, carousel_seed);
}

std::vector<Json> pick_recent_carousel_seeded(const std::vector<Json>& items, size_t count, uint64_t seed) {
    return pick_carousel(items, count, [seed] { return seed; });
}

std::vector<MediaItem> recommend_from_library(const MediaItem& reference, const std::vector<MediaItem>& library) {
    std::set<std::string> ref_genres;
    if (reference.genres.is_array())
        for (const Json& genre : reference.genres)
            if (genre.is_string()) ref_genres.insert(genre.get<std::string>());

    std::vector<std::pair<double, size_t>> kept;
    for (size_t i = 0; i < library.size(); ++i) {
        const MediaItem& item = library[i];
        if (item.id == reference.id) continue;
        if (item.media_type != reference.media_type) continue;
        double score = 0.0;
        // The reference's genres form a set, but a genre repeated in the item scores each time.
        if (item.genres.is_array())
            for (const Json& genre : item.genres)
                if (genre.is_string() && ref_genres.count(genre.get_ref<const std::string&>())) score += 1.0;
        // Two shared genres in the same year score 2.25: the year separates equal genre counts but
        // never outweighs a genre, though alone it is enough to be kept.
        if (item.year == reference.year) score += 0.25;
        if (score > 0.0) kept.push_back({score, i});
    }
    std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first > b.first; });

    std::vector<MediaItem> out;
    for (size_t k = 0; k < kept.size() && k < kRecommendationLimit; ++k) out.push_back(library[kept[k].second]);
    return out;
}

}  // namespace tavrin
