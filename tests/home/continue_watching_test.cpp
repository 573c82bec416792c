/*
 * Checks how a continue-watching list is put together from two server lists, the resume list and
 * the query for resumable items. The tests script one or both lists on a fake server, ask for the
 * merged list and compare the ids in order, since the place of an entry matters as much as its
 * presence. A finished episode causes a further request for its series' episodes, which the fake
 * answers from the catalogue added in SetUp unless a test scripts that path. The last test goes
 * through the command dispatch with stored profiles instead, and checks the grouping by server.
 */
#include "emby/continue_watching.h"

#include <algorithm>
#include <thread>

#include "home_fixture.h"

namespace tavrin::test {
namespace {

using namespace emby_items;

// An item whose watched fraction is position / 10000.
Json watched(Json item, int64_t position) {
    // With 10000 ticks of run time a position of 9200 is 0.92 watched. The item is a copy, so the
    // catalogue entry it was taken from keeps its own playback state.
    item["RunTimeTicks"] = 10000;
    item["UserData"]["PlaybackPositionTicks"] = position;
    return item;
}

Json config_of(const FakeEmby& server) {
    // Built by hand from the fake's address, user and token, so the list can be asked for without
    // a settings file or the dispatch.
    return Json{{"embyServerUrl", server.url()}, {"embyUserId", server.user_id}, {"embyAccessToken", server.token}};
}

// Scripted answers can be replaced: calling a serve function again in the same test changes what
// the next request gets.
class ContinueWatchingTest : public HomeTest {
protected:
    void SetUp() override {
        // Series A crosses a season: a2 is the last of season 1, a3 opens
        // season 2. Series C ends with c2.
        a.add_items({episode("a1", "A", "A-s1", 1, 1), episode("a2", "A", "A-s1", 1, 2),
                     episode("a3", "A", "A-s2", 2, 1), episode("b1", "B", "B-s1", 1, 1),
                     episode("b2", "B", "B-s1", 1, 2), episode("c1", "C", "C-s1", 1, 1),
                     episode("c2", "C", "C-s1", 1, 2)});
    }
    void serve_resume(int status, const Json& items) {
        a.on("GET", "/Users/user-1/Items/Resume", Reply::json(Json{{"Items", items}}, status));
    }
    void serve_resumable(int status, const Json& items) {
        // The query part is needed because other item queries of the same user share this path.
        a.on("GET", "/Users/user-1/Items", {"Filters=IsResumable"}, Reply::json(Json{{"Items", items}}, status));
    }
};

TEST_F(ContinueWatchingTest, FinishedEpisodesGiveWayToTheNextAndEachSeriesIsListedOnce) {
    serve_resume(200, Json::array({
                          watched(*a.item("a2"), 9200),              // exactly finished: next is a3
                          watched(*a.item("b1"), 9199),              // just short: stays
                          watched(movie("m", "Movie", 2020), 9900),  // movies are never replaced
                          watched(*a.item("c2"), 9500),              // last of its series: dropped
                      }));
    serve_resumable(200, Json::array({
                             watched(movie("m", "Movie", 2020), 9900),  // already listed
                             watched(*a.item("a1"), 5000),              // series A already stands
                             watched(movie("n", "Other", 2021), 3000),
                         }));

    auto list = get_continue_watching(config_of(a));
    Json items = Json(list);
    // a2 becomes a3, b1 and m stay, and c2 leaves nothing. From the second list m is a repeat and
    // a1 belongs to series A, which a3 already stands for, so only n is appended.
    EXPECT_EQ(ids_of(items), (std::vector<std::string>{"a3", "b1", "m", "n"}));

    const Json& next = items[0];
    // The type is checked apart from the value because a JSON comparison takes 0 and 0.0 as equal.
    EXPECT_TRUE(next["progress"].is_number_float());
    EXPECT_EQ(next["progress"], 0.0);
    EXPECT_TRUE(next["progressTicks"].is_number_integer());
    EXPECT_EQ(next["progressTicks"], 0);
    // The label marks an entry that stands in for a finished episode. An entry that was itself
    // left unfinished, such as b1, has an empty label.
    EXPECT_EQ(next["resumeLabel"], "下一集");
    EXPECT_EQ(next["seriesId"], "A");
    // The finished a2 was in season 1, so the successor was found across the season border.
    EXPECT_EQ(next["seasonNumber"], 2);
    EXPECT_EQ(next["episodeNumber"], 1);
    // The picture has to be that of the successor, not of the finished episode it replaces.
    EXPECT_NE(next["poster"].get<std::string>().find("a3"), std::string::npos);

    // 9199 / 10000, compared with a tolerance for the rounding of the division. It lies just under
    // the 0.92 at which an episode counts as finished.
    EXPECT_DOUBLE_EQ(items[1]["progress"].get<double>(), 0.9199);
    EXPECT_EQ(items[1]["resumeLabel"], "");
    EXPECT_DOUBLE_EQ(items[2]["progress"].get<double>(), 0.99);
    // The source server is named only in the aggregated groups, not in the list of a single
    // server.
    EXPECT_FALSE(items[0].contains("sourceServerId"));

    // One episode list per finished episode, none for the rest.
    auto lookups = a.requests();
    std::vector<std::string> episode_paths;
    // Fifteen characters reach just past the user id, to the first letter of the next parameter,
    // so the rest of the query is left open.
    for (const auto& r : lookups)
        if (r.path.find("/Episodes") != std::string::npos)
            episode_paths.push_back(r.path + "?" + r.query.substr(0, 15));
    std::sort(episode_paths.begin(), episode_paths.end());  // asked together: any arrival order
    // C is asked although nothing follows c2, since only the answer can show that. B is not asked,
    // as b1 is unfinished.
    EXPECT_EQ(episode_paths,
              (std::vector<std::string>{"/Shows/A/Episodes?UserId=user-1&F", "/Shows/C/Episodes?UserId=user-1&F"}));
}

// The successors of the finished episodes are looked up together: A's
// list is held until all three lookups have arrived, X's failure until Y's
// has been answered. The log still has X's line before Y's, in list order.
TEST_F(ContinueWatchingTest, FinishedEpisodesAreLookedUpTogether) {
    Rendezvous lookups;
    // The gate belongs to the reply that arrive() hands back, so A's own request is counted before
    // its reply starts to wait and two more are needed to open it.
    a.on("GET", "/Shows/A/Episodes",
         lookups.arrive(
             Reply::json(Json{{"Items", {*a.item("a1"), *a.item("a2"), *a.item("a3")}}}).with_gate(lookups.gate(3))));
    // Looks for a request for Y in the fake's record, for at most 1000 x 5 ms = 5 s, so lookups
    // made one after another end in a failed check and not in a hang.
    auto y_answered = [this] {
        for (int i = 0; i < 1000 && a.requests_to("/Shows/Y/Episodes").empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    a.on("GET", "/Shows/X/Episodes", lookups.arrive(Reply::text(500, "x down").with_gate(y_answered)));
    a.on("GET", "/Shows/Y/Episodes", lookups.arrive(Reply::text(500, "y down")));
    serve_resume(200, Json::array({watched(movie("m", "Movie", 2020), 100), watched(*a.item("a2"), 9900),
                                   watched(episode("x1", "X", "X-s1", 1, 1), 9900),
                                   watched(episode("y1", "Y", "Y-s1", 1, 1), 9900)}));
    serve_resumable(200, Json::array({watched(movie("n", "Other", 2021), 3000)}));

    // a3 takes the place a2 had, between m and n. A lookup that fails drops its finished episode,
    // here x1 and y1, without harming the others.
    EXPECT_EQ(ids_of(Json(get_continue_watching(config_of(a)))), (std::vector<std::string>{"m", "a3", "n"}));
    EXPECT_TRUE(lookups.met()) << lookups.arrived() << " of 3 lookups were in flight together";
    // Had Y never been asked, X's gate would merely have run out and the order of the log lines
    // would prove nothing.
    EXPECT_FALSE(a.requests_to("/Shows/Y/Episodes").empty());

    std::vector<std::string> failed;
    // The eight characters from "/Shows/" on end with the one-letter series id. Only episode
    // lookups fail in this test, so each matching line has that path.
    for (const std::string& line : log_lines())
        if (line.find("Emby request failed") != std::string::npos)
            failed.push_back(line.substr(line.find("/Shows/"), 8));
    EXPECT_EQ(failed, (std::vector<std::string>{"/Shows/X", "/Shows/Y"}));
}

TEST_F(ContinueWatchingTest, OneFailingListLeavesTheOther) {
    serve_resume(500, Json::array());
    serve_resumable(200, Json::array({watched(*a.item("b1"), 100), watched(movie("n", "Other", 2021), 3000)}));
    EXPECT_EQ(ids_of(Json(get_continue_watching(config_of(a)))), (std::vector<std::string>{"b1", "n"}));

    // The resume list still fails from above, so now both do, and the result is an empty list and
    // not an error.
    serve_resumable(500, Json::array());
    EXPECT_TRUE(get_continue_watching(config_of(a)).empty());
}

TEST_F(ContinueWatchingTest, NoSuccessorMeansNoEntry) {
    Json lone = watched(episode("x1", "", "", 1, 1), 9900);          // no series id: nothing asked
    Json unknown = watched(episode("zz", "A", "A-s1", 1, 9), 9900);  // not in its series' list
    // Asked directly, the lookup takes a record in the page's form, with id and seriesId, and
    // answers with no value when the series id is empty.
    EXPECT_FALSE(next_episode_after(config_of(a), Json{{"id", "x1"}, {"seriesId", ""}}).has_value());
    serve_resume(200, Json::array({lone, unknown}));
    serve_resumable(200, Json::array());
    EXPECT_TRUE(get_continue_watching(config_of(a)).empty());
    // The one request is for zz, whose series is known but whose id is not among a1, a2 and a3.
    // The doubled slash below is the path an empty series id would have produced.
    EXPECT_EQ(a.requests_to("/Shows/A/Episodes").size(), 1u);
    EXPECT_EQ(a.requests_to("/Shows//Episodes").size(), 0u);
}

TEST_F(ContinueWatchingTest, AggregatedGroupsOnePerServerInStoredOrder) {
    // With no profile stored the command still succeeds, with an empty list.
    EXPECT_EQ(call("get_aggregated_continue_watching"),
              (Json{{"ok", true}, {"message", "Aggregate continue watching loaded."}, {"data", Json::array()}}));

    serve_resume(200, Json::array({watched(*a.item("b1"), 100)}));
    b.on("GET", "/Users/user-1/Items/Resume", Reply::json(Json{{"Items", {watched(movie("bm", "Far", 2020), 500)}}}));
    store_all_servers();

    Json answer = call("get_aggregated_continue_watching");
    EXPECT_EQ(answer["ok"], true);
    Json groups = answer["data"];
    // Each stored profile gets a group, whether or not it could be asked. The last profile is an
    // empty object, so its group id is the bare prefix.
    EXPECT_EQ(ids_of(groups), (std::vector<std::string>{"resume-server-a", "resume-server-dead", "resume-server-new",
                                                        "resume-server-b", "resume-"}));
    EXPECT_EQ(ids_of(groups[0]["items"]), std::vector<std::string>{"b1"});
    EXPECT_EQ(groups[0]["items"][0]["sourceServerId"], "server-a");
    EXPECT_EQ(groups[0]["items"][0]["sourceServerName"], "Home");
    // The unreachable server and the one without a token keep their places with an empty list.
    EXPECT_EQ(groups[1]["items"], Json::array());
    EXPECT_EQ(groups[2]["items"], Json::array());
    EXPECT_EQ(ids_of(groups[3]["items"]), std::vector<std::string>{"bm"});
    EXPECT_EQ(groups[3]["items"][0]["sourceServerId"], "server-b");
    // The name is stored with spaces around it and comes back trimmed.
    EXPECT_EQ(groups[3]["title"], "Remote");
    EXPECT_EQ(groups[3]["serverName"], "Remote");
    EXPECT_EQ(groups[3]["serverIcon"], "tavmark");
    // A profile without a name is shown under this default.
    EXPECT_EQ(groups[4]["serverName"], "Emby");
    // b was asked with its own token (the fake refuses any other).
    for (const auto& r : b.requests()) EXPECT_EQ(r.header("X-Emby-Token"), "token-2");
}

}  // namespace
}  // namespace tavrin::test
