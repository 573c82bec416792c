// identity keys, matching and de-duplication.

#include <gtest/gtest.h>

#include "fixtures.h"
#include "media/identity_keys.h"
#include "media/media_item.h"

namespace tavrin {
namespace {

using Keys = std::vector<std::string>;

// The text must be valid JSON, because the parse result is dereferenced unchecked.
Keys keys_of(const char* item) { return normalized_media_keys(*parse_json(item)); }

// A tmdb key comes first and needs a string id that is neither blank nor "0" after trimming; its
// letter case is kept. Title keys follow, trimmed and lowered, and need an integer year other than
// 0: 2020.0 gives no key, while -1 gives "media:x:-1".
TEST(NormalizedMediaKeys, Table) {
    struct Case {
        const char* item;
        // Compared as an ordered list in which repeats stay. "Dark", "DARK" and "Dark " as title,
        // original title and series title give "media:dark:2017" three times.
        Keys keys;
    };
    // Only the exact mediaType "episode" takes the episode form; "Episode" gets a media key.
    // Episode keys use the series title, then the episode's own title, but not the original title.
    // Season and episode must be integers above 0, so 0, -1 and 1.0 give no title key, though a
    // tmdb key still stands. The year may be missing here and is then written as 0, as in
    // "episode:s:0:1:10".
    const Case cases[] = {
        {R"({"mediaType": "movie", "title": " The Matrix ", "originalTitle": "The Matrix", "year": 1999, "tmdbId": "603"})",
         {"tmdb:603", "media:the matrix:1999", "media:the matrix:1999"}},
        {R"({"mediaType": "movie", "title": "The Matrix", "originalTitle": "The Matrix", "year": 0, "tmdbId": "603"})",
         {"tmdb:603"}},
        {R"({"mediaType": "movie", "title": "The Matrix", "tmdbId": "603"})", {"tmdb:603"}},
        {R"({"mediaType": "movie", "title": "The Matrix"})", {}},
        {R"({"mediaType": "movie", "title": "The Matrix", "year": 1999, "tmdbId": 603})", {"media:the matrix:1999"}},
        {R"({"mediaType": "movie", "title": "X", "year": 1999, "tmdbId": " tt01AB "})",
         {"tmdb:tt01AB", "media:x:1999"}},
        {R"({"mediaType": "movie", "title": "X", "year": 1999, "tmdbId": "0"})", {"media:x:1999"}},
        {R"({"mediaType": "movie", "title": "X", "year": 1999, "tmdbId": "10"})", {"tmdb:10", "media:x:1999"}},
        {R"({"mediaType": "movie", "title": "X", "year": 1999, "tmdbId": "   "})", {"media:x:1999"}},
        {R"({"mediaType": "movie", "title": "X", "year": 2020.0})", {}},
        {R"({"mediaType": "movie", "title": "X", "year": 1990})", {"media:x:1990"}},
        {R"({"mediaType": "movie", "title": "X", "year": -1})", {"media:x:-1"}},
        {R"({"mediaType": "tv", "title": "Dark", "seriesTitle": "", "year": 2017})", {"media:dark:2017"}},
        {R"({"mediaType": "tv", "title": "Dark", "originalTitle": "DARK", "seriesTitle": "Dark ", "year": 2017})",
         {"media:dark:2017", "media:dark:2017", "media:dark:2017"}},
        {R"J({"title": "Heat", "originalTitle": "Heat (1995)", "year": 1995})J",
         {"media:heat:1995", "media:heat (1995):1995"}},
        {R"({"mediaType": "Episode", "title": "Pilot", "seasonNumber": 1, "episodeNumber": 1, "year": 2005})",
         {"media:pilot:2005"}},
        {R"({"mediaType": "episode", "seriesTitle": "Dark", "title": "Secrets", "year": 0, "seasonNumber": 1, "episodeNumber": 1})",
         {"episode:dark:0:1:1", "episode:secrets:0:1:1"}},
        {R"({"mediaType": "episode", "seriesTitle": "Dark", "title": "Secrets", "year": 2017, "seasonNumber": 0, "episodeNumber": 1})",
         {}},
        {R"({"mediaType": "episode", "seriesTitle": "Dark", "title": "Secrets", "year": 2017, "seasonNumber": 1, "episodeNumber": 0})",
         {}},
        {R"({"mediaType": "episode", "seriesTitle": "The Office", "year": 2005, "seasonNumber": 2, "episodeNumber": 3, "originalTitle": "O"})",
         {"episode:the office:2005:2:3"}},
        {R"({"mediaType": "episode", "title": "Diversity Day", "year": 2005, "seasonNumber": 1, "episodeNumber": 2})",
         {"episode:diversity day:2005:1:2"}},
        {R"({"mediaType": "episode", "tmdbId": "0", "seriesTitle": "S", "seasonNumber": 1, "episodeNumber": 10})",
         {"episode:s:0:1:10"}},
        {R"({"mediaType": "episode", "tmdbId": "62560", "seriesTitle": "S", "seasonNumber": 1, "episodeNumber": 1.0})",
         {"tmdb:62560"}},
        {R"({"mediaType": "episode", "seriesTitle": "S", "seasonNumber": -1, "episodeNumber": 2})", {}},
        {"null", {}},
        {"[]", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(keys_of(c.item), c.keys) << c.item;
}

TEST(NormalizedMediaKeys, OnlyAsciiLettersAreLowered) {
    // "ÉLITE": the accented capital stays, LITE is lowered.
    EXPECT_EQ(keys_of(R"({"title": "\u00c9LITE", "year": 2018})"), Keys({"media:\u00c9lite:2018"}));
    // Outer blanks and the tab are trimmed, but the two blanks inside the title stay as they are.
    EXPECT_EQ(keys_of(R"({"title": "  Caf\u00e9  Society\t", "year": 2016})"), Keys({"media:caf\u00e9  society:2016"}));
}

// Two items match when they have at least one key in common. a and b share "media:the
// matrix:1999", which b gets from its original title; c differs from a in the year alone. d and e
// have different titles but share "tmdb:603", and e needs no year for that.
TEST(MediaMatchesReference, SharedKey) {
    Json a = *parse_json(R"({"mediaType": "movie", "title": "The Matrix", "year": 1999})");
    Json b = *parse_json(R"({"mediaType": "movie", "title": "Matrix", "originalTitle": "the matrix ", "year": 1999})");
    Json c = *parse_json(R"({"mediaType": "movie", "title": "The Matrix", "year": 2003})");
    Json d = *parse_json(R"({"mediaType": "movie", "title": "Other", "year": 2003, "tmdbId": "603"})");
    Json e = *parse_json(R"({"mediaType": "movie", "title": "Matrix", "tmdbId": "603"})");
    Json none = *parse_json(R"({"mediaType": "movie", "title": "The Matrix"})");
    EXPECT_TRUE(media_matches_reference(a, b));
    EXPECT_TRUE(media_matches_reference(b, a));
    EXPECT_FALSE(media_matches_reference(a, c));
    EXPECT_TRUE(media_matches_reference(d, e));
    // An item without keys matches nothing, not even itself, so two unidentifiable items are never
    // taken for the same one.
    EXPECT_FALSE(media_matches_reference(none, none));
    EXPECT_FALSE(media_matches_reference(none, a));
    EXPECT_FALSE(media_matches_reference(a, none));
}

// The same episode on two servers has different ids and here also different episode names. What
// on_a and on_b share is the series name, once trimmed and lowered, with the season and episode
// numbers. next differs from on_a in its episode number and must not match.
TEST(MediaMatchesReference, AcrossServersThroughAdaptMediaItem) {
    Json server_a = {{"embyServerUrl", "http://a"}, {"embyAccessToken", "x"}};
    Json server_b = {{"embyServerUrl", "http://b"}, {"embyAccessToken", "y"}};
    Json on_a = adapt_media_item(server_a, *parse_json(R"({"Id": "1", "Type": "Episode", "Name": "Secrets",
        "SeriesName": "Dark", "ParentIndexNumber": 1, "IndexNumber": 1})"));
    Json on_b = adapt_media_item(server_b, *parse_json(R"({"Id": "77", "Type": "Episode", "Name": "Geheimnisse",
        "SeriesName": " DARK ", "ParentIndexNumber": 1, "IndexNumber": 1})"));
    Json next = adapt_media_item(server_b, *parse_json(R"({"Id": "78", "Type": "Episode", "Name": "Lies",
        "SeriesName": "Dark", "ParentIndexNumber": 1, "IndexNumber": 2})"));
    EXPECT_TRUE(media_matches_reference(on_b, on_a));
    EXPECT_FALSE(media_matches_reference(next, on_a));
}

Json item(const char* json) { return *parse_json(json); }

// Reads "tag" by default, not "id": the tag numbers the rows, so the result tells which of several
// rows with the same id survived.
std::vector<std::string> ids(const std::vector<Json>& items, const char* key = "tag") {
    std::vector<std::string> out;
    for (const Json& i : items) out.push_back(value_str(i, key));
    return out;
}

TEST(UniqueById, KeepsFirstAndDropsUnusableIds) {
    // Row 4 repeats the id of row 1 and is dropped. Rows 2, 3 and 6 go because their id is empty,
    // missing or a number, and the last entry because it is no object. "A" and " a" stay, as ids
    // are compared exactly, without trimming or lowering.
    std::vector<Json> items = {
        item(R"({"id": "a", "tag": "1"})"), item(R"({"id": "", "tag": "2"})"),   item(R"({"tag": "3"})"),
        item(R"({"id": "a", "tag": "4"})"), item(R"({"id": "b", "tag": "5"})"),  item(R"({"id": 7, "tag": "6"})"),
        item(R"({"id": "A", "tag": "7"})"), item(R"({"id": " a", "tag": "8"})"), item(R"("a")"),
    };
    EXPECT_EQ(ids(unique_by_id(items)), std::vector<std::string>({"1", "5", "7", "8"}));
    EXPECT_TRUE(unique_by_id({}).empty());
}

// In the resume tests the title holds the row number, so the titles show which items were kept and
// in what order.
std::vector<std::string> titles(const std::vector<MediaItem>& items) {
    std::vector<std::string> out;
    for (const MediaItem& i : items) out.push_back(i.title);
    return out;
}

TEST(UniqueResumeItems, OnePerSeriesOrItem) {
    // Episodes 1 and 2 belong to series s1, so only the first is kept. Items 4 and 5 have no id
    // and therefore share the same empty item key, which lets only 4 through.
    std::vector<MediaItem> items = {
        item(R"({"id": "e1", "mediaType": "episode", "seriesId": "s1", "title": "1"})"),
        item(R"({"id": "e2", "mediaType": "episode", "seriesId": "s1", "title": "2"})"),
        item(R"({"id": "e3", "mediaType": "episode", "seriesId": "s2", "title": "3"})"),
        item(R"({"mediaType": "movie", "title": "4"})"),
        item(R"({"mediaType": "movie", "title": "5"})"),
    };
    EXPECT_EQ(titles(unique_resume_items(items)), std::vector<std::string>({"1", "3", "4"}));
}

TEST(UniqueResumeItems, KeysByIdWhenNotAnEpisodeOfASeries) {
    // The series: and item: prefixes keep a series and an item with equal ids apart. A seriesId
    // that is empty or not a string does not count, so 6 and 8 fall back to their item keys and
    // are both kept although each has seriesId 3.
    std::vector<MediaItem> items = {
        item(R"({"id": "e1", "mediaType": "episode", "seriesId": "", "title": "1"})"),
        item(R"({"id": "e1", "mediaType": "movie", "title": "2"})"),                      // item:e1 again
        item(R"({"id": "s1", "mediaType": "movie", "seriesId": "x", "title": "3"})"),     // item:s1
        item(R"({"id": "e9", "mediaType": "episode", "seriesId": "s1", "title": "4"})"),  // series:s1 differs from
                                                                                          // item:s1
        item(R"({"id": "e8", "mediaType": "Episode", "seriesId": "s1", "title": "5"})"),  // not an episode: item:e8
        item(R"({"id": 5, "mediaType": "episode", "seriesId": 3, "title": "6"})"),        // item:
        item(R"({"title": "7"})"),                                                        // item: again
        item(R"({"id": "x", "mediaType": "episode", "seriesId": 3, "title": "8"})"),      // item:x
    };
    EXPECT_EQ(titles(unique_resume_items(items)), std::vector<std::string>({"1", "3", "4", "5", "6", "8"}));
}

}  // namespace
}  // namespace tavrin
