// The readers of the item and playlist payloads: what each takes from the
// page's JSON, and the defaults a missing or mistyped field reads as. The
// commands' requests and answers are checked in their own tests.

#include <gtest/gtest.h>

#include "emby/aggregated.h"
#include "emby/payloads.h"
#include "emby/resource_candidates.h"

namespace tavrin::test {
namespace {

// Payloads that are not objects carry no field at all.
const Json kNotObjects[] = {Json(nullptr), Json("itemId"), Json(5), Json(true), Json::array({"a", "b"})};

// Joins both ids into one string so that a single comparison shows which of the two was filled:
// "[|s2]" means the media record's id alone, "[s1|]" the payload's own id alone.
std::string choice_text(const ServerChoice& choice) {
    return "[" + choice.source_server_id + "|" + choice.media_source_server_id + "]";
}

// The two ids are read independently, so one may be empty while the other is set. Tabs count as
// space to trim: " s1\t" becomes "s1". Key names match by exact case, so "SourceServerId" is
// ignored, and a media value that is a string or an array yields no id even when an object inside
// the array has one.
TEST(PayloadReaders, ServerChoiceTrimsBothIdsAndIgnoresOtherTypes) {
    struct Case {
        Json payload;
        std::string expected;  // choice_text
    } cases[] = {
        {Json{{"sourceServerId", " s1\t"}, {"media", {{"sourceServerId", " s2 "}}}}, "[s1|s2]"},
        {Json{{"media", {{"sourceServerId", "s2"}}}}, "[|s2]"},
        {Json{{"sourceServerId", "  "}}, "[|]"},
        {Json{{"sourceServerId", 7}, {"media", {{"sourceServerId", true}}}}, "[|]"},
        {Json{{"sourceServerId", nullptr}, {"media", "s2"}}, "[|]"},
        {Json{{"media", Json::array({Json{{"sourceServerId", "s2"}}})}}, "[|]"},
        {Json{{"serverId", "s1"}, {"SourceServerId", "s1"}}, "[|]"},
    };
    // The payload is streamed into the assertion so that a failing row identifies itself; the rows
    // carry no names.
    for (const auto& c : cases) EXPECT_EQ(choice_text(c.payload.get<ServerChoice>()), c.expected) << c.payload.dump();
    // Reading a field from null, a string, a number, a boolean or an array has to give the
    // defaults instead of throwing, because get has no error result to check here.
    for (const Json& payload : kNotObjects)
        EXPECT_EQ(choice_text(payload.get<ServerChoice>()), "[|]") << payload.dump();
}

// Covers three payloads that differ in how they treat the id: favourite and single-item reads keep
// surrounding spaces, while the played state trims them and has a second key to fall back on. The
// flags are strict in both payloads that have one: 1, "true" and "yes" read as false.
TEST(PayloadReaders, ItemChangesTakeTheirIdsAndFlags) {
    // Favourite and single-item ids are kept as sent; only a JSON true
    // sets a flag.
    struct FavoriteCase {
        Json payload;
        std::string item_id;
        bool favorite;
    } favorites[] = {
        {Json{{"itemId", " m 1 "}, {"favorite", true}, {"sourceServerId", "s"}}, " m 1 ", true},
        {Json{{"itemId", 5}, {"favorite", "true"}}, "", false},
        {Json{{"favorite", 1}}, "", false},
        {Json::object(), "", false},
    };
    // The read succeeds even when the id is missing or a number; it comes out as an empty string,
    // so the caller has to check for that itself.
    for (const auto& c : favorites) {
        auto read = c.payload.get<FavoritePayload>();
        EXPECT_EQ(read.item_id, c.item_id) << c.payload.dump();
        EXPECT_EQ(read.favorite, c.favorite) << c.payload.dump();
    }
    EXPECT_EQ((choice_text(Json{{"itemId", "m"}, {"sourceServerId", " s "}}.get<FavoritePayload>().server)), "[s|]");
    // The outer parentheses are needed here. The preprocessor does not treat braces as grouping,
    // so the comma in {"itemId", " m "} would otherwise split the macro's arguments.
    EXPECT_EQ((Json{{"itemId", " m "}}.get<ItemPayload>().item_id), " m ");
    EXPECT_EQ((Json{{"itemId", Json::array({"m"})}}.get<ItemPayload>().item_id), "");
    EXPECT_EQ((choice_text(Json{{"sourceServerId", "s"}}.get<ItemPayload>().server)), "[s|]");

    // The played state's id: playedToItemId, else itemId, trimmed.
    struct PlayedCase {
        Json payload;
        // A playedToItemId that is blank after trimming, or not text, counts as missing: both "  "
        // and 3 give way to itemId "e1". The flag is read apart from the id, so a payload with
        // itemId 5 still yields played = true beside an empty id.
        std::string item_id;
        bool played;
    } played[] = {
        {Json{{"playedToItemId", " e2 "}, {"itemId", "e1"}, {"played", true}}, "e2", true},
        {Json{{"playedToItemId", "  "}, {"itemId", " e1 "}}, "e1", false},
        {Json{{"playedToItemId", 3}, {"itemId", "e1"}, {"played", "yes"}}, "e1", false},
        {Json{{"itemId", 5}, {"played", true}}, "", true},
        {Json::object(), "", false},
    };
    for (const auto& c : played) {
        auto read = c.payload.get<PlayedStatePayload>();
        EXPECT_EQ(read.item_id, c.item_id) << c.payload.dump();
        EXPECT_EQ(read.played, c.played) << c.payload.dump();
    }
    for (const Json& payload : kNotObjects) {
        EXPECT_EQ(payload.get<FavoritePayload>().item_id, "") << payload.dump();
        EXPECT_EQ(payload.get<PlayedStatePayload>().item_id, "") << payload.dump();
        EXPECT_EQ(payload.get<ItemPayload>().item_id, "") << payload.dump();
    }
}

// The item id is trimmed and falls back to embyId when blank, whereas kind, media source and
// session are kept exactly as sent. Keeping " stopped" with its space matters to whoever compares
// kind with an exact word.
TEST(PayloadReaders, PlaybackReportHoldsWhatTheServerIsSent) {
    struct Case {
        Json payload;
        std::string item_id;
        std::string kind;
        // Only a whole number from 0 up to the largest int64_t is kept. -5, 12.5 and "9" read as
        // 0, and so does 18446744073709551615, which would turn negative if it were simply cast;
        // 9223372036854775807 is the largest value that passes unchanged.
        int64_t position;
        bool paused;
        std::string source, session;
        // Optional, so that no usable volume stays distinct from volume 0. Whole numbers are held
        // to 0..100, giving 150 -> 100 and -3 -> 0, while 55.5 and "50" are not whole numbers and
        // leave it unset instead of being rounded or parsed.
        std::optional<int64_t> volume;
    } cases[] = {
        {Json{{"itemId", " e1 "},
              {"embyId", "e2"},
              {"kind", " stopped"},
              {"positionTicks", 1234567},
              {"isPaused", true},
              {"mediaSourceId", "ms 1"},
              {"playSessionId", " "},
              {"volumeLevel", 40}},
         "e1", " stopped", 1234567, true, "ms 1", " ", 40},
        {Json{{"itemId", "  "}, {"embyId", " e2 "}}, "e2", "", 0, false, "", "", std::nullopt},
        {Json{{"itemId", 1}, {"kind", 3}, {"positionTicks", -5}, {"volumeLevel", 150}}, "", "", 0, false, "", "", 100},
        {Json{{"positionTicks", 12.5}, {"volumeLevel", -3}, {"isPaused", "true"}}, "", "", 0, false, "", "", 0},
        {Json{{"positionTicks", "9"}, {"volumeLevel", 55.5}}, "", "", 0, false, "", "", std::nullopt},
        {Json{{"positionTicks", Json(18446744073709551615ULL)}, {"volumeLevel", "50"}, {"mediaSourceId", 2}}, "", "", 0,
         false, "", "", std::nullopt},
        {Json{{"positionTicks", Json(9223372036854775807LL)}, {"volumeLevel", Json(100u)}}, "", "",
         9223372036854775807LL, false, "", "", 100},
    };
    for (const auto& c : cases) {
        auto read = c.payload.get<PlaybackReportPayload>();
        EXPECT_EQ(read.item_id, c.item_id) << c.payload.dump();
        EXPECT_EQ(read.kind, c.kind) << c.payload.dump();
        EXPECT_EQ(read.position_ticks, c.position) << c.payload.dump();
        EXPECT_EQ(read.is_paused, c.paused) << c.payload.dump();
        EXPECT_EQ(read.media_source_id, c.source) << c.payload.dump();
        EXPECT_EQ(read.play_session_id, c.session) << c.payload.dump();
        EXPECT_EQ(read.volume_level, c.volume) << c.payload.dump();
    }
    for (const Json& payload : kNotObjects) {
        auto read = payload.get<PlaybackReportPayload>();
        // Adding the strings checks both at once, since the sum is empty only when each part is.
        EXPECT_EQ(read.item_id + read.kind, "") << payload.dump();
        EXPECT_EQ(read.volume_level, std::nullopt) << payload.dump();
    }
}

// The three ids follow different rules: seasonId is trimmed, id and episodeId keep their spaces.
// The server here comes from the media record alone, so the first half of the choice stays empty.
TEST(PayloadReaders, DetailTakesItsIdsAndTheMediaServer) {
    auto read =
        Json{{"id", " t 1 "}, {"seasonId", " s2 "}, {"episodeId", " e3 "}, {"media", {{"sourceServerId", " far "}}}}
            .get<DetailPayload>();
    EXPECT_EQ(read.id, " t 1 ");
    EXPECT_EQ(read.season_id, "s2");
    EXPECT_EQ(read.episode_id, " e3 ");
    EXPECT_EQ(choice_text(read.server), "[|far]");

    // One payload with mistyped fields, one without fields, and two that are not objects; they
    // have to be indistinguishable once read.
    for (const Json& payload : {Json{{"id", 1}, {"seasonId", Json::array()}, {"episodeId", nullptr}}, Json::object(),
                                Json("t1"), Json(nullptr)}) {
        auto empty = payload.get<DetailPayload>();
        EXPECT_EQ(empty.id + empty.season_id + empty.episode_id, "") << payload.dump();
    }
}

// A playlist name is trimmed and replaced by "New Playlist" when nothing is left, so " \t " reads
// the same as a missing name. The playlist id gets no such treatment: it keeps its spaces, and a
// mistyped one becomes empty.
TEST(PayloadReaders, PlaylistPayloadsTakeTheNameAndTheTextIds) {
    struct NameCase {
        Json payload;
        std::string name;
    } names[] = {
        {Json{{"name", " 周末 & more "}}, "周末 & more"},
        {Json{{"name", " \t "}}, "New Playlist"},
        {Json{{"name", 5}}, "New Playlist"},
        {Json::object(), "New Playlist"},
        {Json("Mine"), "New Playlist"},
    };
    for (const auto& c : names) EXPECT_EQ(c.payload.get<NewPlaylistPayload>().name, c.name) << c.payload.dump();

    struct AddCase {
        Json payload;
        std::string playlist_id;
        // The text entries in their original order. Of the six entries in the first row, 5, null
        // and the nested array are dropped, leaving three; the empty string stays because it is
        // still text. An itemIds that is a string or an object gives an empty list.
        std::vector<std::string> item_ids;
    } adds[] = {
        {Json{{"playlistId", " p1 "}, {"itemIds", {"a b", "c", 5, "", nullptr, Json::array({"d"})}}},
         " p1 ",
         {"a b", "c", ""}},
        {Json{{"playlistId", 1}, {"itemIds", "m2"}}, "", {}},
        {Json{{"itemIds", Json::object({{"0", "m2"}})}}, "", {}},
        {Json::array({"p1", Json::array({"m2"})}), "", {}},
    };
    for (const auto& c : adds) {
        auto read = c.payload.get<PlaylistAddPayload>();
        EXPECT_EQ(read.playlist_id, c.playlist_id) << c.payload.dump();
        EXPECT_EQ(read.item_ids, c.item_ids) << c.payload.dump();
    }
}

TEST(PayloadReaders, ListingsTakeTheirWindowAndTerms) {
    // The window as the page sent it; each listing bounds the limit itself.
    struct WindowCase {
        Json payload;
        // The two numbers are checked differently: a start of -7 becomes 0, but a limit of -3 is
        // passed on, so code using the limit must expect negatives. The type counts too: 12.0 is a
        // floating-point value in JSON terms and therefore falls back to 120.
        int64_t start, limit;
    } windows[] = {
        {Json{{"startIndex", 48}, {"limit", 500}}, 48, 500},
        {Json{{"startIndex", 1}, {"limit", -3}}, 1, -3},
        {Json{{"startIndex", 0}}, 0, 120},
        {Json{{"startIndex", -7}, {"limit", 12.0}}, 0, 120},
        {Json{{"startIndex", "24"}, {"limit", "24"}}, 0, 120},
        {Json{{"startIndex", Json(18446744073709551615ULL)}, {"limit", true}}, 0, 120},
        {Json("query"), 0, 120},
    };
    for (const auto& c : windows) {
        // Library and search payloads must read the same window from the same JSON. The braces
        // copy both windows into an array that lives as long as the loop, so the temporary
        // payloads may be destroyed before the body runs.
        for (const ListWindow& w :
             {c.payload.get<LibraryItemsPayload>().window, c.payload.get<SearchPayload>().window}) {
            EXPECT_EQ(w.start, c.start) << c.payload.dump();
            EXPECT_EQ(w.limit, c.limit) << c.payload.dump();
        }
    }

    // The parent id keeps its spaces while the item types are trimmed, which also lets a blank
    // list be recognised as missing.
    auto library = Json{{"parentId", " p 1 "}, {"includeItemTypes", " Episode "}}.get<LibraryItemsPayload>();
    EXPECT_EQ(library.parent_id, " p 1 ");
    EXPECT_EQ(library.item_types, "Episode");
    for (const Json& payload :
         {Json{{"includeItemTypes", "  "}}, Json{{"includeItemTypes", 3}, {"parentId", 4}}, Json()}) {
        auto read = payload.get<LibraryItemsPayload>();
        // Blank, mistyped and absent types all end at the same default, so a listing without a
        // usable filter still names the kinds it wants.
        EXPECT_EQ(read.item_types, "Movie,Series") << payload.dump();
        EXPECT_EQ(read.parent_id, "") << payload.dump();
    }

    // The search query is trimmed and may end up empty; the server id below is kept as sent.
    EXPECT_EQ((Json{{"query", " 星 wars "}}.get<SearchPayload>().query), "星 wars");
    EXPECT_EQ((Json{{"query", 5}}.get<SearchPayload>().query), "");
    EXPECT_EQ((Json{{"serverId", " s1 "}}.get<ServerStatsPayload>().server_id), " s1 ");
    EXPECT_EQ((Json{{"serverId", 1}}.get<ServerStatsPayload>().server_id), "");

    // The aggregated search holds its limit to 12..120 itself.
    struct AggregatedCase {
        Json payload;
        std::string query;
        // Unlike the window above, the limit is brought into range while reading: 5 is raised to
        // 12 and 500 lowered to 120. A missing limit or one that is not a whole number, such as
        // 30.5, takes the default 60 and is not rounded.
        int64_t limit;
    } searches[] = {
        {Json{{"query", " a "}, {"limit", 30}}, "a", 30},
        {Json{{"query", "a"}, {"limit", 5}}, "a", 12},
        {Json{{"limit", 500}}, "", 120},
        {Json{{"query", Json::array({"a"})}, {"limit", 30.5}}, "", 60},
        {Json::object(), "", 60},
    };
    for (const auto& c : searches) {
        auto read = c.payload.get<AggregatedSearchPayload>();
        EXPECT_EQ(read.query, c.query) << c.payload.dump();
        EXPECT_EQ(read.limit, c.limit) << c.payload.dump();
    }
}

// The reader gives two views of one media object: the whole JSON, including keys it does not know
// such as "pageOnly", and a few fields pulled out of it. Comparing the complete object shows that
// nothing was dropped or rewritten on the way.
TEST(PayloadReaders, ResourceCandidatesKeepThePagesRecord) {
    Json media = {{"id", "m1"}, {"title", "One"}, {"sourceServerId", " s1 "}, {"pageOnly", {1, 2}}};
    auto read = Json{{"media", media}}.get<ResourceCandidatesPayload>();
    // ASSERT leaves the test on failure, so the dereference in the following check is not reached
    // with no record there.
    ASSERT_TRUE(read.media);
    EXPECT_EQ(*read.media, media);
    EXPECT_EQ(read.reference.id, "m1");
    EXPECT_EQ(read.reference.title, "One");
    // The record's server id keeps its spaces here, unlike the ids in ServerChoice, so it has to
    // be trimmed before it is compared with a trimmed one.
    EXPECT_EQ(read.own_server, " s1 ");

    // Anything but a missing or null media is a record, read by the
    // record's own rules.
    auto odd = Json{{"media", "m1"}}.get<ResourceCandidatesPayload>();
    // The string "m1" is present and therefore counts as a record, but it has no fields; it is not
    // taken as the id itself.
    ASSERT_TRUE(odd.media);
    EXPECT_EQ(odd.reference.id + odd.own_server, "");
    // The array holds a media object directly, with no "media" key around it, so it reads as
    // having no record.
    for (const Json& payload : {Json{{"media", nullptr}}, Json::object(), Json(nullptr), Json::array({media})})
        EXPECT_FALSE(payload.get<ResourceCandidatesPayload>().media) << payload.dump();
}

}  // namespace
}  // namespace tavrin::test
