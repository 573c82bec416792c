/*
 * Sends the home and aggregation commands as lines of JSON through the command driver and checks a
 * few telling fields of each answer. The environment and the settings file are written first,
 * because the commands find their servers and keys there. One stored server is live and the other
 * unreachable, so each aggregated answer also shows that a dead server does not spoil the rest.
 */
#include <gtest/gtest.h>

#include "support/fake_emby.h"
#include "support/invoke.h"
#include "support/sandbox.h"

namespace tavrin::test {
namespace {

using namespace emby_items;

// The six commands through the command driver against one live server
// and one dead one.
TEST(HomeEndToEnd, HomeAndAggregatedCommandsThroughTheDriver) {
    Sandbox sandbox;
    FakeEmby emby;
    FakeEmby tmdb;
    // Sends TMDB requests to a local fake and not to the public service.
    sandbox.set_env("TAVRIN_TMDB_API_ROOT", tmdb.url());
    sandbox.set_env("TAVRIN_TMDB_DEFAULT_KEY", "");
    emby.set_views({view("lib1", "Films")});
    // One film feeds each answer: its parent puts it in a row, its position in continue watching,
    // its flag among the favorites, and its title and year match the search and the resource
    // lookup.
    emby.add_items(
        {movie("m1", "Dune", 2021,
               {{"ParentId", "lib1"}, {"UserData", {{"PlaybackPositionTicks", 10}, {"IsFavorite", true}}}})});
    // A copy of the live profile under other ids in which only the address is changed, so nothing
    // but the connection can fail.
    Json dead = emby.profile("server-dead", "line-dead", "Dead");
    dead["lines"][0]["url"] = dead_url();
    write_file(sandbox.settings_file(), dump_json(Json{{"activeServerId", "server-a"},
                                                       {"servers", Json::array({emby.profile("server-a"), dead})}}));

    // Gives ["get_emby_home"] without a payload, and
    // ["search_emby_aggregated",{"payload":{"query":"dune"}}] with one.
    auto line = [](const std::string& command, std::optional<Json> payload = std::nullopt) {
        Json call = Json::array({command});
        if (payload) call.push_back(Json{{"payload", *payload}});
        return dump_json(call);
    };
    auto out = invoke_lines({
        line("get_emby_home"),
        line("get_aggregated_continue_watching"),
        line("search_emby_aggregated", Json{{"query", "dune"}}),
        line("get_aggregated_favorites"),
        line("get_aggregated_resource_candidates", Json{{"media", {{"title", "Dune"}, {"year", 2021}}}}),
    });
    // Stops the test here if an answer is absent, since the checks below index the answers in the
    // order of the lines sent.
    ASSERT_EQ(out.size(), 5u);
    for (const Json& o : out) ASSERT_TRUE(o.contains("resolved")) << o.dump();

    Json home = out[0]["resolved"];
    EXPECT_EQ(home["message"], "Emby home loaded.");
    EXPECT_EQ(home["data"]["rows"][0]["items"][0]["id"], "m1");
    EXPECT_EQ(home["data"]["continueWatching"][0]["id"], "m1");
    // No trends are scripted on the fake TMDB, and the page then repeats its latest items.
    EXPECT_EQ(home["data"]["trends"], home["data"]["latest"]);

    EXPECT_EQ(out[1]["resolved"]["message"], "Aggregate continue watching loaded.");
    // The dead server keeps a group of its own here, whereas it adds no entry to the search result
    // below.
    EXPECT_EQ(out[1]["resolved"]["data"].size(), 2u);
    EXPECT_EQ(out[2]["resolved"]["message"], "Aggregate search completed.");
    EXPECT_EQ(out[2]["resolved"]["data"].size(), 1u);
    EXPECT_EQ(out[3]["resolved"]["message"], "Aggregate favorites loaded.");
    EXPECT_EQ(out[3]["resolved"]["data"][0]["items"][0]["id"], "m1");
    Json resources = out[4]["resolved"];
    EXPECT_EQ(resources["message"], "Aggregate resources loaded.");
    ASSERT_EQ(resources["data"].size(), 1u);
    EXPECT_EQ(resources["data"][0]["id"], "m1::ms-m1");
}

}  // namespace
}  // namespace tavrin::test
