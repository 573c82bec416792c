/*
 * Derives text keys under which one title can be recognised on different servers, and thins lists
 * to the first entry of each identity. Matching builds both key lists afresh and needs just one
 * key in common, so an item without keys matches nothing, itself included. The list filters
 * remember the texts already met, so input order decides which entry survives.
 */
#include "media/identity_keys.h"

#include <unordered_set>

namespace tavrin {

namespace {

std::string normalized_name(const std::string& name) { return ascii_lower(trim(name)); }

// A last part of 0 stands for an unknown number: without this test two untraced years would give
// "media:heat:0" twice and match by name alone. The colon is part of the test, so a key ending in
// ":10" stays.
bool ends_with_zero_part(const std::string& key) {
    return key.size() >= 2 && key.compare(key.size() - 2, 2, ":0") == 0;
}

}  // namespace

std::vector<std::string> normalized_media_keys(const MediaItem& item) {
    const std::string t = normalized_name(item.title);
    const std::string o = normalized_name(item.original_title);
    const std::string s = normalized_name(item.series_title);
    const std::string y = std::to_string(item.year);

    std::vector<std::string> keys;
    const std::string d = trim(item.tmdb_id);
    if (!d.empty()) keys.push_back("tmdb:" + d);

    if (item.is_episode()) {
        const int64_t season = item.season_number;
        const int64_t episode = item.episode_number;
        // The year sits before the numbers, so an episode of year 0 keeps its key, as in
        // "episode:dark:0:1:3".
        const std::string numbers = ":" + y + ":" + std::to_string(season) + ":" + std::to_string(episode);
        if (episode > 0 && !s.empty() && season > 0) keys.push_back("episode:" + s + numbers);
        if (!t.empty() && season > 0 && episode > 0) keys.push_back("episode:" + t + numbers);
    } else {
        for (const std::string* name : {&t, &o, &s})
            if (!name->empty()) keys.push_back("media:" + *name + ":" + y);
    }

    std::vector<std::string> kept;
    kept.reserve(keys.size());
    for (std::string& key : keys)
        if (!ends_with_zero_part(key)) kept.push_back(std::move(key));
    return kept;
}

bool media_matches_reference(const MediaItem& item, const MediaItem& reference) {
    const std::vector<std::string> mine = normalized_media_keys(item);
    if (mine.empty()) return false;
    const std::vector<std::string> theirs = normalized_media_keys(reference);
    for (const std::string& a : mine)
        for (const std::string& b : theirs)
            if (a == b) return true;
    return false;
}

std::vector<Json> unique_by_id(std::vector<Json> items) {
    std::unordered_set<std::string> seen;
    std::vector<Json> out;
    out.reserve(items.size());
    for (Json& item : items) {
        const Json* id = member(item, "id");
        if (!id || !id->is_string()) continue;
        const std::string& text = id->get_ref<const std::string&>();
        if (text.empty()) continue;
        // The set takes its own copy of the text, and must do so before the move below empties the
        // item.
        if (!seen.insert(text).second) continue;
        out.push_back(std::move(item));
    }
    return out;
}

std::vector<MediaItem> unique_resume_items(std::vector<MediaItem> items) {
    std::unordered_set<std::string> seen;
    std::vector<MediaItem> out;
    out.reserve(items.size());
    for (MediaItem& item : items) {
        // The prefixes keep a series and an item with equal ids apart. Items keyed by an empty id
        // all share "item:", so only the first of them stays.
        std::string key = item.is_episode() && !item.series_id.empty() ? "series:" + item.series_id : "item:" + item.id;
        if (!seen.insert(std::move(key)).second) continue;
        out.push_back(std::move(item));
    }
    return out;
}

}  // namespace tavrin
