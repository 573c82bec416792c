/*
 * Checks that probing a server counts its libraries, movies, series and episodes and stores the
 * result in that server's profile alone. A probe asks for the views first and then sends three
 * count requests together; the fixture registers replies for all four, and tests override some of
 * them. The later tests hold replies back to prove that the counts overlap and that a slow probe
 * keeps what was saved while it waited.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "emby_fixture.h"

namespace tavrin::test {
namespace {

using namespace std::chrono_literals;

class StatsTest : public EmbyTest {
protected:
    // The totals all differ, so a count stored under the wrong key would show.
    void SetUp() override {
        emby.set_views({emby_items::view("v1", "Movies"), emby_items::view("v2", "Shows", "tvshows")});
        count_reply("Movie", 12);
        count_reply("Series", 3);
        count_reply("Episode", 40);
    }
    // The three counts share one path and are told apart by this query fragment. Registering the
    // same fragment again in a test takes precedence over the reply set here.
    void count_reply(const std::string& type, int64_t total) {
        emby.on("GET", "/Users/user-1/Items", {"IncludeItemTypes=" + type},
                Reply::json({{"Items", Json::array()}, {"TotalRecordCount", total}}));
    }
};

TEST_F(StatsTest, StoresTheCountsOfTheProbedProfileOnly) {
    Json idle = emby.profile("server-b", "line-b", "Idle");
    // Both profiles point at the same fake server and the probed one is not active, so the result
    // can land in the right place only by way of the requested id.
    store(Json{{"activeServerId", "server-a"}, {"servers", Json::array({emby.profile("server-a"), idle})}});

    Json answer = call("probe_server_stats", Json{{"serverId", "server-b"}});
    ASSERT_EQ(answer["ok"], true) << answer.dump();
    EXPECT_EQ(answer["message"], "Server stats loaded.");
    EXPECT_EQ(answer["settings"], answer["data"]);
    EXPECT_EQ(answer["settings"], stored_settings());

    const Json& servers = answer["settings"]["servers"];
    // An unprobed profile has no stats key at all, rather than zeros.
    EXPECT_FALSE(servers[0].contains("stats"));
    EXPECT_EQ(servers[1]["stats"],
              Json({{"online", true}, {"libraries", 2}, {"movieCount", 12}, {"seriesCount", 3}, {"episodeCount", 40}}));
    EXPECT_EQ(answer["settings"]["activeServerId"], "server-a");

    auto targets = emby.targets();
    ASSERT_EQ(targets.size(), 4u);
    EXPECT_EQ(targets[0], "GET /Users/user-1/Views");
    // The views request is finished before the counts start, so it stays first. The counts may
    // arrive in any order and are sorted to Episode, Movie, Series.
    std::sort(targets.begin() + 1, targets.end());
    EXPECT_EQ(targets[1], "GET /Users/user-1/Items?Recursive=true&Limit=0&IncludeItemTypes=Episode");
    EXPECT_EQ(targets[2], "GET /Users/user-1/Items?Recursive=true&Limit=0&IncludeItemTypes=Movie");
    EXPECT_EQ(targets[3], "GET /Users/user-1/Items?Recursive=true&Limit=0&IncludeItemTypes=Series");
}

// Each profile lacks one thing and so meets its own refusal: no line, an empty token, or an
// address that does not answer. An id that is unknown or not given finds no server.
TEST_F(StatsTest, RefusalsStoreNothing) {
    Json no_lines = {{"id", "bare"}, {"accessToken", "t"}, {"userId", "u"}};
    Json no_token = emby.profile("tokenless");
    no_token["accessToken"] = "";
    Json dead = emby.profile("dead");
    dead["lines"][0]["url"] = dead_url();
    Json stored = store(Json{{"servers", Json::array({no_lines, no_token, dead})}});

    struct Case {
        Json payload;
        const char* message;
    } cases[] = {
        {Json{{"serverId", "nobody"}}, "Server not found."},
        {Json{{"serverId", "bare"}}, "Server line not found."},
        {Json{{"serverId", "tokenless"}}, "Emby is not logged in."},
        {Json{{"serverId", "dead"}}, "Server probe failed."},
        {Json::object(), "Server not found."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(failure_message(call("probe_server_stats", c.payload)), c.message) << c.payload.dump();
    EXPECT_EQ(stored_settings(), stored);

    // A refused views request fails the whole probe, whereas a refused count merely becomes zero.
    emby.on("GET", "/Users/user-1/Views", Reply::text(503, "down"));
    store(Json{{"servers", Json::array({emby.profile("server-a")})}});
    EXPECT_EQ(failure_message(call("probe_server_stats", Json{{"serverId", "server-a"}})), "Server probe failed.");
    EXPECT_FALSE(stored_settings()["servers"][0].contains("stats"));
}

TEST_F(StatsTest, ARefusedCountIsZeroAndAViewsReplyWithoutItemsCountsNoLibraries) {
    // Libraries are counted from the Items list, so the total of 9 is ignored and the result is 0.
    // A total of 1.5 is no integer and counts as 0, like the refused request; movies keep the
    // fixture's 12.
    emby.on("GET", "/Users/user-1/Views", Reply::json({{"TotalRecordCount", 9}}));
    emby.on("GET", "/Users/user-1/Items", {"IncludeItemTypes=Series"}, Reply::text(500, "no"));
    emby.on("GET", "/Users/user-1/Items", {"IncludeItemTypes=Episode"}, Reply::json({{"TotalRecordCount", 1.5}}));
    log_in();
    Json answer = call("probe_server_stats", Json{{"serverId", "server-a"}});
    EXPECT_EQ(answer["settings"]["servers"][0]["stats"],
              Json({{"online", true}, {"libraries", 0}, {"movieCount", 12}, {"seriesCount", 0}, {"episodeCount", 0}}));
}

TEST_F(StatsTest, TheThreeCountsAreInFlightTogether) {
    // Each count reply waits (a bounded while) until all three have
    // arrived; the record then shows whether they overlapped.
    auto arrived = std::make_shared<std::atomic<int>>(0);
    for (const char* type : {"Movie", "Series", "Episode"}) {
        emby.on("GET", "/Users/user-1/Items", {std::string("IncludeItemTypes=") + type},
                Responder([arrived](const RecordedRequest&) {
                    ++*arrived;
                    // At most 500 waits of 10 ms, about five seconds. Were the counts sent in
                    // turn, the first would give up and reply before the second arrived, so the
                    // test would fail instead of hanging.
                    for (int i = 0; i < 500 && *arrived < 3; ++i) std::this_thread::sleep_for(10ms);
                    return Reply::json({{"TotalRecordCount", 1}});
                }));
    }
    log_in();
    ASSERT_EQ(call("probe_server_stats", Json{{"serverId", "server-a"}})["ok"], true);
    auto counts = emby.requests();
    counts.erase(counts.begin());  // the views request
    ASSERT_EQ(counts.size(), 3u);
    // If the latest arrival comes before the earliest reply, there was a moment when all three
    // requests were open.
    Clock::time_point last_arrival = counts[0].received, first_reply = counts[0].replied;
    for (const auto& r : counts)
        last_arrival = std::max(last_arrival, r.received), first_reply = std::min(first_reply, r.replied);
    EXPECT_LT(last_arrival, first_reply);
}

TEST_F(StatsTest, ConcurrentProbesAndAServerSwitchAreAllKept) {
    FakeEmby other;
    other.set_views({emby_items::view("w", "Only")});
    // The fragment names no type, so it matches all three counts and each becomes 5.
    other.on("GET", "/Users/user-1/Items", {"IncludeItemTypes="}, Reply::json({{"TotalRecordCount", 5}}));
    store(Json{{"activeServerId", "server-a"},
               {"servers", Json::array({emby.profile("server-a"), other.profile("server-b")})}});

    // Probe A is held at its views request while probe B completes and the
    // user switches to server B.
    auto at_views = std::make_shared<std::promise<void>>();
    auto release = std::make_shared<std::promise<void>>();
    // Shared, because the lambdas below capture it by copy and a plain future cannot be copied.
    auto released = release->get_future().share();
    emby.on("GET", "/Users/user-1/Views", Responder([this, at_views, released](const RecordedRequest&) {
                Reply r = Reply::json({{"Items", Json::array({emby_items::view("v1", "Movies")})}});
                r.gate = [at_views, released] {
                    // A promise can be set once, so this holds for a single views request to
                    // server A.
                    at_views->set_value();
                    released.wait();
                };
                return r;
            }));
    auto probe_a = std::async(std::launch::async, [this] {
        return call("probe_server_stats", Json{{"serverId", "server-a"}});
    });
    // From here on probe A has read its profile and is waiting on the network.
    at_views->get_future().wait();

    ASSERT_EQ(call("probe_server_stats", Json{{"serverId", "server-b"}})["ok"], true);
    // Names a single key; the server list, with B's fresh stats, must survive it.
    store(Json{{"activeServerId", "server-b"}});
    // Released after both saves, so that A stores last. Writing back the document it started from
    // would undo B's stats and the switch.
    release->set_value();
    Json answer_a = probe_a.get();
    ASSERT_EQ(answer_a["ok"], true) << answer_a.dump();

    Json settings = stored_settings();
    EXPECT_EQ(settings["activeServerId"], "server-b");
    EXPECT_EQ(settings["embyServerUrl"], other.url());
    EXPECT_EQ(settings["servers"][0]["stats"]["libraries"], 1);
    EXPECT_EQ(settings["servers"][0]["stats"]["movieCount"], 12);
    EXPECT_EQ(settings["servers"][1]["stats"]["libraries"], 1);
    EXPECT_EQ(settings["servers"][1]["stats"]["movieCount"], 5);
    EXPECT_EQ(answer_a["settings"], settings);
}

}  // namespace
}  // namespace tavrin::test
