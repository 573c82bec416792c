/*
 * Checks what get_emby_detail puts together for one title: the title itself, seasons and episodes,
 * playable resources, cast, collection, similar titles and art images. The tests load a fake
 * server with items, call the command through detail(), and compare the data and often the
 * requests behind it. Much of this is about fallbacks, such as a season that is not given, a list
 * that is empty or a request that fails. The last tests cover which server is asked and how often
 * the settings file is read.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "core/settings_store.h"
#include "emby/request.h"
#include "emby_fixture.h"
#include "platform/read_file.h"

namespace tavrin::test {
namespace {

using namespace emby_items;

// Keeps the order of the items, so comparing the result checks the order as well as the members.
std::vector<std::string> ids_of(const Json& items) {
    std::vector<std::string> out;
    for (const auto& item : items) out.push_back(value_str(item, "id"));
    return out;
}

// Logs in for each test and sets up series s1 with two seasons of two episodes each: e1 and e2 in
// se1, e3 and e4 in se2.
class DetailTest : public EmbyTest {
protected:
    void SetUp() override {
        log_in();
        emby.add_items({series("s1", "Show"), season("se1", "s1", 1), season("se2", "s1", 2),
                        episode("e1", "s1", "se1", 1, 1), episode("e2", "s1", "se1", 1, 2),
                        episode("e3", "s1", "se2", 2, 1), episode("e4", "s1", "se2", 2, 2)});
        // The source id names its episode, so the first resource of an answer tells which episode
        // was picked for playing. The "pb-" prefix marks it as coming from the playback info and
        // not from the item's own sources.
        for (const char* e : {"e1", "e2", "e3", "e4"})
            emby.set_playback_info(
                e, Json{{"MediaSources", {media_source(std::string("pb-") + e)}}, {"PlaySessionId", "x"}});
    }

    // For calls that must succeed: checks the envelope and returns just the data. Failures are
    // tested with failure_message() instead.
    Json detail(Json payload) {
        Json answer = call("get_emby_detail", payload);
        EXPECT_EQ(answer["ok"], true) << answer.dump();
        EXPECT_EQ(answer["message"], "Detail loaded.");
        return answer["data"];
    }
    // Looks at the first resource only and gives "" when there is none, so a comparison fails
    // cleanly instead of indexing an empty list.
    std::string resource_id(const Json& data) {
        return data["resources"].empty() ? "" : value_str(data["resources"][0], "mediaSourceId");
    }
};

// The season id comes with spaces and still selects se2, so it is trimmed before it is compared.
TEST_F(DetailTest, SeriesListsTheChosenSeasonAndPlaysTheChosenEpisode) {
    Json data = detail(Json{{"id", "s1"}, {"seasonId", " se2 "}, {"episodeId", "e4"}});
    EXPECT_EQ(data["media"]["id"], "s1");
    EXPECT_EQ(ids_of(data["seasons"]), (std::vector<std::string>{"se1", "se2"}));
    EXPECT_EQ(ids_of(data["episodes"]), (std::vector<std::string>{"e3", "e4"}));
    EXPECT_EQ(resource_id(data), "pb-e4");
    EXPECT_EQ(data["collection"], Json::array());
    for (const char* key : {"media", "resources", "cast", "seasons", "episodes", "collection", "similar", "artImages"})
        EXPECT_TRUE(data.contains(key)) << key;
    // With the eight keys found above, a size of 8 means that there are no others.
    EXPECT_EQ(data.size(), 8u);

    // The exact list fixes both the order and the number of requests. Title, seasons and episodes
    // ask for the longer field list, similar titles for the plain one. No similar titles are set
    // for s1, so a sixth request looks for recommendations.
    std::string detail_fields(detail_item_fields), fields(item_fields);
    EXPECT_EQ(emby.targets(),
              (std::vector<std::string>{
                  "GET /Users/user-1/Items/s1?Fields=" + detail_fields,
                  "GET /Shows/s1/Seasons?UserId=user-1&Fields=" + detail_fields,
                  "GET /Shows/s1/Episodes?UserId=user-1&SeasonId=se2&Fields=" + detail_fields,
                  "POST /Items/e4/PlaybackInfo?UserId=user-1",
                  "GET /Items/s1/Similar?UserId=user-1&Limit=24&Fields=" + fields,
                  "GET /Users/user-1/Items?Recursive=true&Limit=80&SortBy=DateCreated&SortOrder=Descending"
                  "&IncludeItemTypes=Movie,Series&Fields=" +
                      fields,
              }));
}

// In the second row e1 exists but belongs to se1. An episode outside the chosen season counts as
// not found, so the first one of se2, e3, is played. Empty ids act like missing ones.
TEST_F(DetailTest, SeasonAndEpisodeFallBackToTheFirst) {
    struct Case {
        Json payload;
        std::vector<std::string> episodes;
        std::string resource;
    } cases[] = {
        {Json{{"id", "s1"}}, {"e1", "e2"}, "pb-e1"},
        {Json{{"id", "s1"}, {"seasonId", "se2"}, {"episodeId", "e1"}}, {"e3", "e4"}, "pb-e3"},
        {Json{{"id", "s1"}, {"seasonId", ""}, {"episodeId", ""}}, {"e1", "e2"}, "pb-e1"},
    };
    for (const auto& c : cases) {
        Json data = detail(c.payload);
        EXPECT_EQ(ids_of(data["episodes"]), c.episodes) << c.payload.dump();
        EXPECT_EQ(resource_id(data), c.resource) << c.payload.dump();
    }
}

// A failed season request does not fail the command. It leaves both lists empty, skips the episode
// request and asks for the playback info of s1 itself.
TEST_F(DetailTest, WithoutSeasonsTheSeriesItselfIsPlayed) {
    emby.on("GET", "/Shows/s1/Seasons", Reply::text(500, "x"));
    Json data = detail(Json{{"id", "s1"}});
    EXPECT_EQ(data["seasons"], Json::array());
    EXPECT_EQ(data["episodes"], Json::array());
    EXPECT_TRUE(emby.requests_to("/Shows/s1/Episodes").empty());
    EXPECT_EQ(emby.requests_to("/Items/s1/PlaybackInfo").size(), 1u);
}

// The box sets are asked one by one until one holds the movie. Asking b0 fails and is passed over,
// b1 holds m1 and ends the search, so b2 is not asked although it holds m1 too.
TEST_F(DetailTest, MovieCollectionIsTheFirstBoxSetHoldingIt) {
    emby.add_items({movie("m1", "One"), movie("m2", "Two"), movie("m3", "Three"), box_set("b0", "Unrelated"),
                    box_set("b1", "Saga"), box_set("b2", "Other Saga")});
    emby.add_child("b0", "m3");
    emby.add_child("b1", "m2");
    emby.add_child("b1", "m1");
    emby.add_child("b2", "m1");
    emby.on("GET", "/Users/user-1/Items", {"ParentId=b0"}, Reply::text(500, "x"));
    Json data = detail(Json{{"id", "m1"}});
    EXPECT_EQ(ids_of(data["collection"]), (std::vector<std::string>{"m1", "m2"}));
    EXPECT_EQ(emby.requests_to("/Users/user-1/Items").at(0).target,
              "/Users/user-1/Items?Recursive=true&IncludeItemTypes=BoxSet&Fields=" + std::string(item_fields));
    // Index 0 is the list of box sets and index 1 the failed request for b0, so the one for b1 is
    // at 2.
    EXPECT_EQ(
        emby.requests_to("/Users/user-1/Items").at(2).target,
        "/Users/user-1/Items?ParentId=b1&Recursive=false&IncludeItemTypes=Movie&Fields=" + std::string(item_fields));
    for (const auto& r : emby.requests()) EXPECT_EQ(r.query.find("ParentId=b2"), std::string::npos);

    emby.clear_requests();
    EXPECT_EQ(detail(Json{{"id", "m2"}})["collection"].size(), 2u);
    emby.add_item(movie("lonely", "Alone"));
    emby.clear_requests();
    EXPECT_EQ(detail(Json{{"id", "lonely"}})["collection"], Json::array());
    // Counting by ParentId leaves out the request that lists the box sets and the one for
    // recommendations. A movie in no box set costs one request for each of the three.
    size_t box_queries = 0;
    for (const auto& r : emby.requests()) box_queries += r.query.find("ParentId=") != std::string::npos;
    EXPECT_EQ(box_queries, 3u);
}

// The two movies differ in why there are no sources. For m1 the request succeeds with an empty
// list, and that is taken as the answer. For m2 it fails, and the source stored with the item,
// ms-m2, is used.
TEST_F(DetailTest, ResourcesComeFromPlaybackInfoElseFromTheItem) {
    emby.add_items({movie("m1", "One"), movie("m2", "Two")});
    emby.set_playback_info("m1", Json{{"MediaSources", Json::array()}});
    emby.on("POST", "/Items/m2/PlaybackInfo", Reply::text(500, "nope"));
    EXPECT_EQ(detail(Json{{"id", "m1"}})["resources"], Json::array());
    Json data = detail(Json{{"id", "m2"}});
    ASSERT_EQ(data["resources"].size(), 1u);
    const Json& resource = data["resources"][0];
    EXPECT_EQ(resource["mediaSourceId"], "ms-m2");
    EXPECT_EQ(resource["sourceServerId"], "server-a");
    EXPECT_EQ(resource["serverName"], "Home");
    // The server is named on the resources but not on the media of a title from the active server.
    EXPECT_FALSE(data["media"].contains("sourceServerId"));
}

// Thirty people go in and 24 come out. The first three carry the special cases, and the rest fill
// the list past its limit.
TEST_F(DetailTest, CastIsBoundedAndPhotosEncodeThePersonId) {
    Json people = Json::array(
        {person("p/1 x", "Ann", "Hero"), person("", " Bo ", "", "Director"), person(" p3 ", "Cy", "  ", " Writer ")});
    while (people.size() < 30) people.push_back(person("p" + std::to_string(people.size()), "Extra"));
    emby.add_item(movie("m1", "One", 2020, {{"People", people}}));
    Json cast = detail(Json{{"id", "m1"}})["cast"];
    ASSERT_EQ(cast.size(), 24u);
    // The slash in the id has to become %2F, or it would split the path of the photo address.
    EXPECT_EQ(
        cast[0],
        Json({{"id", "p/1 x"},
              {"name", "Ann"},
              {"character", "Hero"},
              {"type", "Actor"},
              {"photo",
               emby.url() + "/Items/p%2F1%20x/Images/Primary?maxWidth=220&maxHeight=330&quality=82&api_key=token-1"}}));
    // Without an id the trimmed name serves as one and there is no photo. The name itself keeps
    // its spaces, and the empty role is filled from the type.
    EXPECT_EQ(cast[1],
              Json({{"id", "Bo"}, {"name", " Bo "}, {"character", "Director"}, {"type", "Director"}, {"photo", ""}}));
    EXPECT_EQ(cast[2]["id"], "p3");
    // A role of blanks counts as empty, so the character is the type, trimmed here but left as it
    // was in the type field.
    EXPECT_EQ(cast[2]["character"], "Writer");
    EXPECT_EQ(cast[2]["type"], " Writer ");
}

TEST_F(DetailTest, SimilarTitlesElseRecommendationsAndFiveArtImages) {
    Json backdrops = Json::array();
    for (int i = 0; i < 8; ++i) backdrops.push_back("b" + std::to_string(i));
    emby.add_items(
        {movie("m1", "One", 2020, {{"BackdropImageTags", backdrops}}), movie("m2", "Two"), series("s9", "Other kind")});
    Json data = detail(Json{{"id", "m1"}});
    EXPECT_EQ(data["artImages"].size(), 5u);
    // The five images are the first five of the eight backdrops, in the same order.
    EXPECT_EQ(data["artImages"],
              Json(std::vector<Json>(data["media"]["backdrops"].begin(), data["media"]["backdrops"].begin() + 5)));
    // No similar titles: recommendations of the same media type.
    EXPECT_EQ(ids_of(data["similar"]), (std::vector<std::string>{"m2"}));

    // Titles the server calls similar are passed on as they come, so the series x2 stays. The
    // filter by type, which kept s9 out above, belongs to the recommendations.
    emby.set_similar("m1", {movie("x1", "Like One"), series("x2", "Like One Too")});
    EXPECT_EQ(ids_of(detail(Json{{"id", "m1"}})["similar"]), (std::vector<std::string>{"x1", "x2"}));
}

// The title exists on the second server only, so an answer with data proves which server was
// asked.
TEST_F(DetailTest, AskTheTitlesOwnServer) {
    FakeEmby other;
    other.add_item(movie("o1", "Elsewhere"));
    Json stale = other.profile("server-c");
    stale["accessToken"] = "";
    store(
        Json{{"servers", Json::array({emby.profile("server-a"), other.profile("server-b", "line-b", "Far"), stale})}});

    Json data = detail(Json{{"id", "o1"}, {"sourceServerId", "server-b"}});
    EXPECT_EQ(data["media"]["id"], "o1");
    EXPECT_EQ(data["resources"][0]["sourceServerId"], "server-b");
    EXPECT_EQ(data["resources"][0]["serverName"], "Far");
    // This has to come before the last call below, which does reach the active server and gets its
    // 404.
    EXPECT_EQ(emby.request_count(), 0u);
    EXPECT_EQ(failure_message(call("get_emby_detail", Json{{"id", "o1"}, {"sourceServerId", "server-c"}})),
              "Selected server is not logged in.");
    EXPECT_EQ(failure_message(call("get_emby_detail", Json{{"id", "o1"}})), "Detail failed: HTTP 404 Item not found.");
}

// Which server to ask, with whose token, and the profile the resources
// carry all come from one read of the settings file, whichever server the
// title is on.
TEST_F(DetailTest, ReadsTheSettingsFileOnce) {
    FakeEmby other;
    other.add_item(movie("o1", "Elsewhere"));
    store(Json{{"servers", Json::array({emby.profile("server-a"), other.profile("server-b", "line-b", "Far")})}});
    const Json payloads[] = {Json{{"id", "s1"}}, Json{{"id", "o1"}, {"sourceServerId", "server-b"}}};
    for (const Json& payload : payloads) {
        // Counted afresh for each payload, and only from here on, so the reads and writes of
        // store() above do not add to it.
        std::atomic<int> reads{0};
        set_settings_file_reader_for_testing([&](const std::filesystem::path& path) {
            ++reads;
            return platform::read_file(path);
        });
        Json answer = call("get_emby_detail", payload);
        // The reader refers to the local counter, so it has to be taken out before the loop body
        // ends and the counter is gone.
        set_settings_file_reader_for_testing(nullptr);
        EXPECT_EQ(answer["ok"], true) << answer.dump();
        EXPECT_EQ(reads.load(), 1) << payload.dump();
    }
}

}  // namespace
}  // namespace tavrin::test
