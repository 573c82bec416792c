/*
 * Runs the default playlists command against a fake Emby server and checks both the groups in the
 * answer and the requests that produced them. The command first asks for favourites in two ways,
 * then for stored watch-list ids if there are usable ones, then for the playlists and the items of
 * the first twelve. Request order and counts are part of what is tested, so an extra or reordered
 * request fails here even when the answer is unchanged. Replies and stored settings must be set up
 * before the call.
 */
#include <gtest/gtest.h>

#include "emby/request.h"
#include "emby_fixture.h"

namespace tavrin::test {
namespace {

// Keeps the order of the items, so comparing the result checks order and duplicates as well as
// membership.
std::vector<std::string> ids_of(const Json& items) {
    std::vector<std::string> out;
    for (const auto& item : items) out.push_back(value_str(item, "id"));
    return out;
}

class PlaylistsTest : public EmbyTest {
protected:
    // Without a login the command stops at its login check before sending a request.
    void SetUp() override { log_in(); }
};

// No watch-list ids are stored, so that request is skipped: two favourites queries and one
// playlist listing make three. Both fixed groups still appear, with empty arrays instead of being
// left out.
TEST_F(PlaylistsTest, AnEmptyServerGivesTheTwoFixedGroupsFromThreeRequests) {
    Json answer = call("get_default_playlists");
    EXPECT_EQ(answer, Json({{"ok", true},
                            {"message", "Playlists loaded."},
                            {"data",
                             {{{"id", "favorites"}, {"title", "收藏"}, {"items", Json::array()}},
                              {{"id", "watch"}, {"title", "待看"}, {"items", Json::array()}}}}}));
    std::string fields(item_fields);
    EXPECT_EQ(emby.targets(),
              (std::vector<std::string>{
                  "GET "
                  "/Users/user-1/"
                  "Items?Recursive=true&Limit=48&IsFavorite=true&IncludeItemTypes=Movie,Series,Episode&Fields=" +
                      fields,
                  "GET "
                  "/Users/user-1/"
                  "Items?Recursive=true&Limit=48&Filters=IsFavorite&IncludeItemTypes=Movie,Series,Episode&Fields=" +
                      fields,
                  "GET /Users/user-1/Items?Recursive=true&IncludeItemTypes=Playlist&Fields=" + fields,
              }));
}

TEST_F(PlaylistsTest, GroupsFavouritesWatchListAndTheFirstTwelvePlaylists) {
    using namespace emby_items;
    emby.add_items({movie("w1", "W1"), movie("w 2", "W2"), movie("f1", "F1"), movie("f2", "F2"), movie("f3", "F3")});
    // The two favourites queries get overlapping answers, f1 and f2 here, f3 and f1 below. Merged
    // they must give f1, f2, f3: the repeated f1 is dropped and so is the record without an id.
    emby.on("GET", "/Users/user-1/Items", {"IsFavorite=true"},
            Reply::json({{"Items", {movie("f1", "F1"), movie("f2", "F2")}}}));
    emby.on("GET", "/Users/user-1/Items", {"Filters=IsFavorite"},
            Reply::json({{"Items", {movie("f3", "F3"), movie("f1", "F1"), {{"Name", "no id"}}}}}));
    // The stored order is the reverse of the one the items were added in, which shows whose order
    // wins. The number 4 is left out of the request, while "unknown" is still asked for.
    store(Json{{"watchlistIds", {"w 2", 4, "unknown", "w1"}}});
    for (int i = 1; i <= 15; ++i) {
        std::string id = "pl" + std::to_string(i);
        emby.add_item(playlist(id, i == 2 ? "  " : " List " + std::to_string(i) + " "));
        // Spreads three films over the playlists: pl1 holds f2 (1 + 1 % 3), pl2 holds f3 and pl3
        // holds f1.
        emby.add_child(id, "f" + std::to_string(1 + i % 3));
    }
    emby.on("GET", "/Playlists/pl3/Items", Reply::text(500, "broken"));

    Json answer = call("get_default_playlists");
    ASSERT_EQ(answer["ok"], true) << answer.dump();
    const Json& groups = answer["data"];
    // Two fixed groups plus twelve of the fifteen playlists.
    ASSERT_EQ(groups.size(), 14u);
    EXPECT_EQ(ids_of(groups[0]["items"]), (std::vector<std::string>{"f1", "f2", "f3"}));
    // The watch list comes in the server's order, unknown ids left out.
    EXPECT_EQ(ids_of(groups[1]["items"]), (std::vector<std::string>{"w1", "w 2"}));
    EXPECT_EQ(emby.requests().at(2).target,
              "/Users/user-1/Items?Ids=w%202,unknown,w1&Fields=" + std::string(item_fields));
    EXPECT_EQ(groups[2]["id"], "pl1");
    EXPECT_EQ(groups[2]["title"], "List 1");
    EXPECT_EQ(ids_of(groups[2]["items"]), (std::vector<std::string>{"f2"}));
    // The name of pl2 is blank after trimming, so a fixed title stands in for it.
    EXPECT_EQ(groups[3]["title"], "片单");
    EXPECT_EQ(groups[4]["items"], Json::array());  // its items request failed; later ones still asked
    EXPECT_EQ(groups[13]["id"], "pl12");
    EXPECT_EQ(emby.requests_to("/Playlists/pl12/Items").at(0).target,
              "/Playlists/pl12/Items?UserId=user-1&Limit=48&Fields=" + std::string(item_fields));
    EXPECT_TRUE(emby.requests_to("/Playlists/pl13/Items").empty());
    // Two favourites queries, one for the watch list, one playlist listing and twelve for playlist
    // items.
    EXPECT_EQ(emby.request_count(), 16u);
}

TEST_F(PlaylistsTest, FailuresLeaveGroupsEmptyButTheCommandSucceeds) {
    // Set without a query filter, so both favourites queries and the playlist listing fail.
    emby.on("GET", "/Users/user-1/Items", Reply::text(500, "down"));
    store(Json{{"watchlistIds", {1, 2}}});
    Json answer = call("get_default_playlists");
    ASSERT_EQ(answer["ok"], true);
    EXPECT_EQ(answer["data"].size(), 2u);
    EXPECT_EQ(emby.request_count(), 3u);  // no watch-list request for non-text ids

    store(Json{{"activeServerId", ""}});
    // Resets the count so that the zero below speaks for the second call alone.
    emby.clear_requests();
    EXPECT_EQ(failure_message(call("get_default_playlists")), "Emby is not logged in.");
    EXPECT_EQ(emby.request_count(), 0u);
}

}  // namespace
}  // namespace tavrin::test
