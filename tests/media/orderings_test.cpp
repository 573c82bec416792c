// the recent order, the carousel pick (with fixed seeds) and the
// recommendations.

#include <cstdio>
#include <set>

#include <gtest/gtest.h>

#include "fixtures.h"
#include "media/orderings.h"
#include "media/uuid.h"

namespace tavrin {
namespace {

// Holds the media orderings to exact results: the newest-first sort, the carousel pick with its
// seeded shuffle, and the library recommendations, with the UUID layout beside them. Items are
// built from JSON text by item or in bulk by numbered_list, passed to the function under test and
// cut down to tags or ids, so a mismatch prints as a short list of names. The pick tests reuse
// positions from the shuffle vectors, so a change to the generator or to the order of its draws
// breaks both. item dereferences the parse result at once, so its text must be valid JSON.
Json item(const char* json) { return *parse_json(json); }

std::vector<std::string> tags(const std::vector<Json>& items) {
    std::vector<std::string> out;
    for (const Json& i : items) out.push_back(value_str(i, "tag"));
    return out;
}

using Tags = std::vector<std::string>;

TEST(SortRecent, NewestFirstThenYear) {
    std::vector<Json> items = {
        item(R"({"tag": "first", "dateCreated": "2024-03-01T00:00:00Z"})"),
        item(R"({"tag": "none"})"),
        item(R"({"tag": "second", "dateCreated": "2024-03-02T00:00:00Z"})"),
    };
    EXPECT_EQ(tags(sort_recent(items)), Tags({"second", "first", "none"}));

    // With equal dates the year decides, highest first. same-a and same-b tie on both keys and
    // keep their input order, so the sort must be stable. The year 2020.0 is not an integer and
    // ranks below 2019, not beside y2020.
    items = {
        item(R"({"tag": "y2020", "dateCreated": "2024-03-01T00:00:00Z", "year": 2020})"),
        item(R"({"tag": "y2021", "dateCreated": "2024-03-01T00:00:00Z", "year": 2021})"),
        item(R"({"tag": "same-a", "dateCreated": "2024-03-01T00:00:00Z", "year": 2019})"),
        item(R"({"tag": "same-b", "dateCreated": "2024-03-01T00:00:00Z", "year": 2019})"),
        item(R"({"tag": "float", "dateCreated": "2024-03-01T00:00:00Z", "year": 2020.0})"),
    };
    EXPECT_EQ(tags(sort_recent(items)), Tags({"y2021", "y2020", "same-a", "same-b", "float"}));
}

// Dates are compared as bytes, not parsed as times, and a prefix is smaller than the longer text.
// number and empty both count as the empty text, so they stay in input order.
TEST(SortRecent, ByteOrderOfTexts) {
    std::vector<Json> items = {
        item(R"({"tag": "prefix", "dateCreated": "2024-03-01"})"),
        item(R"({"tag": "longer", "dateCreated": "2024-03-01T00:00:00Z"})"),
        item(R"({"tag": "nonascii", "dateCreated": "\u00e9"})"),  // 0xC3 sorts above every ASCII byte
        item(R"({"tag": "number", "dateCreated": 20240301})"),    // not a text: ""
        item(R"({"tag": "empty", "dateCreated": ""})"),
    };
    EXPECT_EQ(tags(sort_recent(items)), Tags({"nonascii", "longer", "prefix", "number", "empty"}));
}

TEST(SortRecent, SmallListsUnchanged) {
    EXPECT_TRUE(sort_recent({}).empty());
    std::vector<Json> one = {Json("not an object")};
    EXPECT_EQ(sort_recent(one), one);
}

// An eligible item numbered n: dateCreated grows with n.
Json numbered(int n) {
    char date[32];
    // The zero padding makes byte order agree with number order: 00009 sorts below 00010, while a
    // bare 9 would sort above 10.
    std::snprintf(date, sizeof date, "2024-01-01T00:%05d", n);
    return {{"tag", std::to_string(n)}, {"dateCreated", date}, {"backdrop", "b"}, {"poster", ""}};
}

// Returns the items oldest first, so the sort has to turn them round. Position k of the sorted
// list then holds number count - 1 - k, which is how the expected tags below are worked out.
std::vector<Json> numbered_list(int count) {
    std::vector<Json> out;
    for (int n = 0; n < count; ++n) out.push_back(numbered(n));
    return out;
}

// Each string is the permutation for one size and seed, read as positions: CFADEB means 2, 5, 0,
// 3, 4, 1. The size matters as well as the seed: seed 0 reverses three items but leaves two as
// they were.
TEST(CarouselShuffle, FixedVectors) {
    auto shuffled = [](int n, uint64_t seed) {
        std::vector<Json> pool;
        for (int k = 0; k < n; ++k) pool.push_back({{"tag", std::string(1, static_cast<char>('A' + k))}});
        carousel_shuffle(pool, seed);
        std::string out;
        for (const Json& j : pool) out += value_str(j, "tag");
        return out;
    };
    EXPECT_EQ(shuffled(3, 0), "CBA");
    EXPECT_EQ(shuffled(2, 0), "AB");
    EXPECT_EQ(shuffled(1, 0), "A");
    EXPECT_EQ(shuffled(0, 0), "");
    EXPECT_EQ(shuffled(6, 0), "CFADEB");
    EXPECT_EQ(shuffled(6, 0x0123456789ABCDEFULL), "CBFEAD");
    EXPECT_EQ(shuffled(10, 0xDEADBEEFCAFEBABEULL), "BFHEICADJG");
    EXPECT_EQ(shuffled(4, 1), "CADB");
}

TEST(PickRecentCarousel, NoShuffleWhenFewEligible) {
    std::vector<Json> items = {numbered(1), numbered(3), numbered(2)};
    EXPECT_EQ(tags(pick_recent_carousel(items, 5)), Tags({"3", "2", "1"}));
    EXPECT_EQ(tags(pick_recent_carousel_seeded(items, 5, 12345)), Tags({"3", "2", "1"}));
    EXPECT_EQ(tags(pick_recent_carousel_seeded(items, 3, 12345)), Tags({"3", "2", "1"}));  // P == count
}

// Eligible means that backdrop or poster is a text that is not empty; a single space is enough, a
// number or true is not. The ineligible objects carry the highest date, so one let through by
// mistake would come out in front.
TEST(PickRecentCarousel, EligibilityByBackdropOrPoster) {
    std::vector<Json> items = {
        item(R"({"tag": "none", "dateCreated": "9", "backdrop": "", "poster": ""})"),
        item(R"({"tag": "missing", "dateCreated": "9"})"),
        item(R"({"tag": "typed", "dateCreated": "9", "backdrop": 1, "poster": true})"),
        item(R"({"tag": "poster", "dateCreated": "1", "backdrop": "", "poster": "p"})"),
        item(R"({"tag": "blank", "dateCreated": "2", "backdrop": " "})"),
        item(R"({"tag": "backdrop", "dateCreated": "2", "backdrop": "b"})"),
        Json("not an object"),
    };
    EXPECT_EQ(tags(pick_recent_carousel(items, 5)), Tags({"blank", "backdrop", "poster"}));
}

// The pick orders by dateCreated alone, whereas sort_recent goes on to year, so the two cannot
// share one comparison.
TEST(PickRecentCarousel, EqualDatesKeepInputOrderWithoutYearKey) {
    std::vector<Json> items = {
        item(R"({"tag": "old", "dateCreated": "2024-01-01", "year": 2001, "poster": "p"})"),
        item(R"({"tag": "new", "dateCreated": "2024-01-01", "year": 2024, "poster": "p"})"),
    };
    EXPECT_EQ(tags(pick_recent_carousel(items, 5)), Tags({"old", "new"}));
    EXPECT_EQ(tags(sort_recent(items)), Tags({"new", "old"}));
}

// The positions come from the shuffle vectors above. For six items CFADEB starts 2, 5, 0, 3, 4 and
// the sorted pool runs from 5 down to 0, so each tag is 5 minus the position: 3, 0, 5, 2, 1.
TEST(PickRecentCarousel, SeededShuffleOfThePool) {
    // Three eligible, count 2: P = 3 > 2, so the sorted pool C(2), B(1), A(0)
    // is shuffled; with seed 0 it becomes A, B, C and the first two remain.
    std::vector<Json> three = {numbered(0), numbered(1), numbered(2)};
    EXPECT_EQ(tags(pick_recent_carousel_seeded(three, 2, 0)), Tags({"0", "1"}));

    // Six eligible, count 5, seed 0: pool positions 2, 5, 0, 3, 4.
    EXPECT_EQ(tags(pick_recent_carousel_seeded(numbered_list(6), 5, 0)), Tags({"3", "0", "5", "2", "1"}));

    // Four eligible, count 3, seed 1: pool positions 2, 0, 3.
    EXPECT_EQ(tags(pick_recent_carousel_seeded(numbered_list(4), 3, 1)), Tags({"1", "3", "0"}));
}

// The pool is cut to the newest 160 before the shuffle, so the shuffle works on 160 items, not on
// the number eligible. In the first case position k holds 199 - k, which turns 87 into 112. With
// 161 eligible only number 0 is cut off.
TEST(PickRecentCarousel, PoolIsThe160Newest) {
    // 200 eligible, count 5: the pool holds numbers 199 down to 40; seed
    // 0x0123456789ABCDEF picks pool positions 87, 93, 74, 128, 152.
    std::vector<Json> items = numbered_list(200);
    EXPECT_EQ(tags(pick_recent_carousel_seeded(items, 5, 0x0123456789ABCDEFULL)),
              Tags({"112", "106", "125", "71", "47"}));
    // 161 eligible, seed 42: pool numbers 160 down to 1, positions 124, 106, 79, 97, 4.
    EXPECT_EQ(tags(pick_recent_carousel_seeded(numbered_list(161), 5, 42)), Tags({"36", "54", "81", "63", "156"}));
}

// A count above 160 widens the pool: with 180 eligible and count 200, all 180 come back. The
// shuffle needs a pool larger than count, so both lists stay newest first.
TEST(PickRecentCarousel, NoShuffleWhenCountIsAtLeastThePool) {
    std::vector<Json> items = numbered_list(180);
    std::vector<Json> all = pick_recent_carousel(items, 200);
    // Asserting the size first keeps k at 179 or below, so the unsigned 179 - k cannot wrap round.
    ASSERT_EQ(all.size(), 180u);
    for (size_t k = 0; k < all.size(); ++k) EXPECT_EQ(value_str(all[k], "tag"), std::to_string(179 - k));

    std::vector<Json> newest = pick_recent_carousel(numbered_list(300), 160);
    ASSERT_EQ(newest.size(), 160u);
    for (size_t k = 0; k < newest.size(); ++k) EXPECT_EQ(value_str(newest[k], "tag"), std::to_string(299 - k));

    EXPECT_TRUE(pick_recent_carousel(items, 0).empty());
    EXPECT_TRUE(pick_recent_carousel({}, 5).empty());
}

// The unseeded pick has no fixed result, so only its properties are checked. Single rounds may
// agree by chance; the test fails only if all eight do.
TEST(PickRecentCarousel, ClockAndUuidSeedVaries) {
    std::vector<Json> items = numbered_list(200);
    std::set<std::string> picks;
    for (int round = 0; round < 8; ++round) {
        std::vector<Json> pick = pick_recent_carousel(items, 5);
        ASSERT_EQ(pick.size(), 5u);
        std::string joined;
        for (const Json& j : pick) {
            int n = std::stoi(value_str(j, "tag"));
            EXPECT_GE(n, 40);  // from the 160 newest
            joined += value_str(j, "tag") + ",";
        }
        picks.insert(joined);
    }
    EXPECT_GT(picks.size(), 1u);
    EXPECT_NE(carousel_seed(), carousel_seed());
}

TEST(Uuid, Version4Layout) {
    std::set<std::string> seen;
    for (int round = 0; round < 16; ++round) {
        UuidBytes bytes = random_uuid_v4();
        // Version 4 fixes the high half of byte 6 to 4 and the top two bits of byte 8 to 10. In
        // the text, byte 6 starts at index 14, after twelve hex digits and two dashes.
        EXPECT_EQ(bytes[6] >> 4, 4);
        EXPECT_EQ(bytes[8] & 0xC0, 0x80);
        std::string text = uuid_to_string(bytes);
        ASSERT_EQ(text.size(), 36u);
        EXPECT_EQ(text[8], '-');
        EXPECT_EQ(text[13], '-');
        EXPECT_EQ(text[14], '4');
        EXPECT_EQ(text[18], '-');
        EXPECT_EQ(text[23], '-');
        seen.insert(text);
    }
    EXPECT_EQ(seen.size(), 16u);
    UuidBytes fixed = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x46, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
    EXPECT_EQ(uuid_to_string(fixed), "00112233-4455-4677-8899-aabbccddeeff");
}

// Two shared genres put b before a, which shares one genre and the year; d comes in on the year
// alone. The reference's own id, another mediaType and items that share neither genre nor year are
// left out. Genre case counts, so f matches nothing.
TEST(RecommendFromLibrary, RanksBySharedGenresAndYear) {
    MediaItem reference = item(R"({"id": "ref", "mediaType": "movie", "genres": ["Drama", "Crime"], "year": 2019})");
    std::vector<MediaItem> library = {
        item(R"({"id": "ref", "mediaType": "movie", "genres": ["Drama", "Crime"], "year": 2019})"),
        item(R"({"id": "a", "mediaType": "movie", "genres": ["Drama"], "year": 2019})"),
        item(R"({"id": "b", "mediaType": "movie", "genres": ["Crime", "Drama"], "year": 2001})"),
        item(R"({"id": "c", "mediaType": "tv", "genres": ["Drama"], "year": 2019})"),
        item(R"({"id": "d", "mediaType": "movie", "genres": ["Comedy"], "year": 2019})"),
        item(R"({"id": "e", "mediaType": "movie", "genres": ["Comedy"], "year": 2018})"),
        item(R"({"id": "f", "mediaType": "movie", "genres": ["drama"], "year": 2000})"),
    };
    std::vector<MediaItem> result = recommend_from_library(reference, library);
    std::vector<std::string> got;
    for (const MediaItem& r : result) got.push_back(r.id);
    EXPECT_EQ(got, Tags({"b", "a", "d"}));
    EXPECT_EQ(Json(result[0]), Json(library[2]));  // copies, without scores
}

// Repeated entries count again, so Drama listed twice beats Drama once. The 5 on both sides is not
// a text and adds nothing, leaving tie level with one and in library order. A plain string is not
// read as a genre list, so year ranks on its year alone.
TEST(RecommendFromLibrary, RepeatedGenresAndTies) {
    MediaItem reference = item(R"({"id": "r", "mediaType": "movie", "genres": ["Drama", 5, null], "year": 2000})");
    std::vector<MediaItem> library = {
        item(R"({"id": "one", "mediaType": "movie", "genres": ["Drama"], "year": 1990})"),
        item(R"({"id": "twice", "mediaType": "movie", "genres": ["Drama", "Drama"], "year": 1990})"),
        item(R"({"id": "tie", "mediaType": "movie", "genres": ["Drama", 5], "year": 1990})"),
        item(R"({"id": "year", "mediaType": "movie", "genres": "Drama", "year": 2000})"),
    };
    std::vector<std::string> got;
    for (const MediaItem& r : recommend_from_library(reference, library)) got.push_back(r.id);
    EXPECT_EQ(got, Tags({"twice", "one", "tie", "year"}));
}

TEST(RecommendFromLibrary, NoYearsGiveEveryoneTheBonus) {
    MediaItem reference = item(R"({"mediaType": "movie"})");
    std::vector<MediaItem> library = {
        item(R"({"id": "a", "mediaType": "movie"})"),
        item(R"({"mediaType": "movie"})"),  // no id, like the reference: skipped
        item(R"({"id": "b", "mediaType": "movie", "year": 2020.0})"),
        item(R"({"id": "c", "mediaType": "movie", "year": 2020})"),
        item(R"({"id": "d"})"),  // mediaType "" differs from "movie"
    };
    std::vector<std::string> got;
    for (const MediaItem& r : recommend_from_library(reference, library)) got.push_back(r.id);
    EXPECT_EQ(got, Tags({"a", "b"}));
}

TEST(RecommendFromLibrary, AtMost18) {
    // The missing year of the reference matches a stored year of 0, so the first three items gain
    // the year bonus on top of the shared genre. The rest tie.
    MediaItem reference = item(R"({"id": "r", "mediaType": "tv", "genres": ["Drama"]})");
    std::vector<MediaItem> library;
    for (int n = 0; n < 30; ++n)
        library.push_back(
            Json{{"id", "i" + std::to_string(n)}, {"mediaType", "tv"}, {"genres", {"Drama"}}, {"year", n < 3 ? 0 : 1}});
    std::vector<MediaItem> result = recommend_from_library(reference, library);
    ASSERT_EQ(result.size(), 18u);
    EXPECT_EQ(result[0].id, "i0");  // 1.25 points
    EXPECT_EQ(result[2].id, "i2");
    EXPECT_EQ(result[3].id, "i3");  // then library order
    EXPECT_EQ(result[17].id, "i17");

    library.resize(18);
    EXPECT_EQ(recommend_from_library(reference, library).size(), 18u);
    library.resize(17);
    EXPECT_EQ(recommend_from_library(reference, library).size(), 17u);
}

}  // namespace
}  // namespace tavrin
