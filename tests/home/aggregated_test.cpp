/*
 * Exercises the commands that ask several Emby servers at once and return one group of items per
 * server. The stored settings give the servers and their order, fake servers answer, and the tests
 * compare groups, received requests and log lines. A server that fails is left out of a search but
 * keeps an empty group among favourites and continue watching. Gates and Rendezvous hold replies
 * back to prove that servers are asked together, and a SilentListener under shortened time limits
 * plays a server that stalls.
 */
#include "emby/aggregated.h"
#include "core/http.h"

#include <thread>

#include "home_fixture.h"

namespace tavrin::test {
namespace {

using namespace emby_items;

class AggregatedTest : public HomeTest {};

TEST_F(AggregatedTest, SearchLimitAndTerm) {
    store(Json{{"servers", Json::array({a.profile("server-a", "line-a", "Home")})}});
    // Integers are held between 12 and 120: 5 and -1 become 12, 500 becomes 120. A fraction, a
    // string or no limit gives 60. So does 1e2: although it equals 100, the parser stores a number
    // with an exponent as floating point.
    struct Row {
        Json limit;  // null: absent
        const char* sent;
    } rows[] = {{5, "12"},  {12, "12"},   {30, "30"},   {120, "120"},    {500, "120"},
                {-1, "12"}, {30.5, "60"}, {"30", "60"}, {nullptr, "60"}, {Json::parse("1e2"), "60"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.limit.dump());
        // One server serves all rows, so its record is emptied to let the size check see this
        // row's request alone.
        a.clear_requests();
        Json payload{{"query", "  Star 星  "}};
        if (!row.limit.is_null()) payload["limit"] = row.limit;
        EXPECT_EQ(call("search_emby_aggregated", payload)["message"], "Aggregate search completed.");
        auto sent = a.requests();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].param("Limit"), row.sent);
        // The outer blanks are trimmed, the inner one becomes %20 and 星 its three UTF-8 bytes. The
        // ampersands on both sides pin the whole value.
        EXPECT_NE(sent[0].query.find("&SearchTerm=Star%20%E6%98%9F&"), std::string::npos) << sent[0].query;
    }

    a.clear_requests();
    // A blank, empty or non-string query succeeds with its own message, and the request count
    // shows that no server was asked.
    for (const Json& query : {Json("   "), Json(""), Json(7)}) {
        EXPECT_EQ(call("search_emby_aggregated", Json{{"query", query}}),
                  (Json{{"ok", true}, {"message", "Search skipped."}, {"data", Json::array()}}));
    }
    EXPECT_EQ(a.request_count(), 0u);
}

TEST_F(AggregatedTest, SearchSkipsServersThatCannotAnswer) {
    a.add_items({movie("a1", "Dune", 2021), movie("a2", "Other", 2021)});
    b.add_items({movie("b1", "Dune", 1984)});
    store_all_servers();

    Json answer = call("search_emby_aggregated", Json{{"query", "dune"}});
    EXPECT_EQ(answer["message"], "Aggregate search completed.");
    Json groups = answer["data"];
    EXPECT_EQ(ids_of(groups), (std::vector<std::string>{"search-server-a", "search-server-b"}));
    EXPECT_EQ(ids_of(groups[0]["items"]), std::vector<std::string>{"a1"});
    EXPECT_EQ(groups[1]["items"][0]["sourceServerName"], "Remote");
    EXPECT_EQ(groups[1]["title"], "Remote");
    EXPECT_EQ(log_lines_containing("[WARN] Aggregate search failed: server=server-dead error="), 1u);
    // Counted again without the server's name: the dead server's line is the only one, so other
    // profiles that cannot be asked are passed over in silence.
    EXPECT_EQ(log_lines_containing("Aggregate search failed"), 1u);

    // Found nothing is still a group.
    groups = call("search_emby_aggregated", Json{{"query", "nothing here"}})["data"];
    EXPECT_EQ(groups[0]["items"], Json::array());
}

// A server that accepts and then says nothing counts as failed, the way a
// dead one does; the others still answer.
TEST_F(AggregatedTest, AStalledServerFailsAndTheOthersStillAnswer) {
    // The factor holds for the HTTP layer as a whole, not for this call, so it is set back to 1.0
    // as soon as the answer is in.
    scale_http_time_limits_for_testing(0.02);
    SilentListener silent;
    Json stalled = a.profile("server-stalled", "line-stalled", "Stalled");
    // The profile is otherwise complete, with token and user, so the silence is the one reason for
    // it to fail.
    stalled["lines"][0]["url"] = silent.url();
    b.add_items({movie("b1", "Dune", 1984)});
    store(Json{{"activeServerId", "server-b"},
               {"servers", Json::array({stalled, b.profile("server-b", "line-b", "Remote")})}});

    Json groups = call("search_emby_aggregated", Json{{"query", "dune"}})["data"];
    scale_http_time_limits_for_testing(1.0);
    EXPECT_EQ(ids_of(groups), std::vector<std::string>{"search-server-b"});
    EXPECT_EQ(ids_of(groups[0]["items"]), std::vector<std::string>{"b1"});
    EXPECT_EQ(
        log_lines_containing("[WARN] Aggregate search failed: server=server-stalled error=the server stopped sending"),
        1u);
}

// Every aggregated command asks its servers at once: a's first request is
// held until b's has arrived too.
TEST_F(AggregatedTest, EveryCommandAsksTheServersTogether) {
    store(Json{{"servers",
                Json::array({a.profile("server-a", "line-a", "Home"), b.profile("server-b", "line-b", "Remote")})}});
    Json nothing{{"Items", Json::array()}};
    struct Row {
        const char* command;
        Json payload;  // null: none
        const char* path;
        // Picks the request that takes part in the rendezvous. Favourites and continue watching
        // send each server a second query; naming just the first keeps the arrivals at two.
        std::vector<std::string> query;
    } rows[] = {
        {"search_emby_aggregated", Json{{"query", "dune"}}, "/Users/user-1/Items", {"Limit=60", "SearchTerm=dune"}},
        {"get_aggregated_favorites", nullptr, "/Users/user-1/Items", {"IsFavorite=true"}},
        {"get_aggregated_continue_watching", nullptr, "/Users/user-1/Items/Resume", {}},
        {"get_aggregated_resource_candidates",
         Json{{"media", {{"title", "Dune"}}}},
         "/Users/user-1/Items",
         {"Limit=24"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.command);
        // New for each row, since several rows share a path and their arrivals must not add up.
        Rendezvous both;
        // a's reply waits for two arrivals while b's has no gate. If the servers were asked in
        // turn, b's request could not come while a's was held, and the two would not meet.
        a.on("GET", row.path, row.query, both.arrive(Reply::json(nothing).with_gate(both.gate(2))));
        b.on("GET", row.path, row.query, both.arrive(Reply::json(nothing)));
        Json answer = row.payload.is_null() ? call(row.command) : call(row.command, row.payload);
        EXPECT_EQ(answer["ok"], true) << answer.dump();
        EXPECT_EQ(both.arrived(), 2u);
        EXPECT_TRUE(both.met());
    }
}

// Servers answer in any order; the groups keep the stored order and each
// server's log lines stay together, in stored order: a's failure is held
// until c's has been answered.
TEST_F(AggregatedTest, SearchGroupsAndLogInStoredOrder) {
    FakeEmby c;
    // Gives c's requests a path of their own; a and b both ask for user-1, so the log could not
    // tell a third one apart.
    c.user_id = "user-c";
    Rendezvous all;
    // Polls c's record for at most 1000 times 5 ms, five seconds, so a request that does not come
    // fails the test rather than blocking it.
    auto c_answered = [&c] {
        for (int i = 0; i < 1000 && c.requests().empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    // c has no gate and a waits for c, so the failures come in as c, then a, the reverse of the
    // stored order. Logging on completion would turn the lines round.
    a.on("GET", "/Users/user-1/Items", all.arrive(Reply::text(500, "a down").with_gate(c_answered)));
    b.on("GET", "/Users/user-1/Items",
         all.arrive(Reply::json(Json{{"Items", {movie("b1", "Dune")}}}).with_gate(all.gate(3))));
    c.on("GET", "/Users/user-c/Items", all.arrive(Reply::text(500, "c down")));
    store(Json{{"servers", Json::array({a.profile("server-a", "line-a", "A"), b.profile("server-b", "line-b", "B"),
                                        c.profile("server-c", "line-c", "C")})}});

    Json groups = call("search_emby_aggregated", Json{{"query", "dune"}})["data"];
    EXPECT_TRUE(all.met());
    EXPECT_EQ(ids_of(groups), std::vector<std::string>{"search-server-b"});
    EXPECT_EQ(ids_of(groups[0]["items"]), std::vector<std::string>{"b1"});
    // Which server each WARN line is about, in log order.
    std::vector<std::string> about;
    // The lengths fit these ids exactly: "/Users/user-1" has 13 characters and "server=server-a"
    // has 15. Both patterns are tested on each line, so the list keeps the order of the log.
    for (const std::string& line : log_lines()) {
        if (line.find("[WARN] Emby request failed") != std::string::npos)
            about.push_back(line.substr(line.find("/Users/"), 13));
        if (line.find("[WARN] Aggregate search failed") != std::string::npos)
            about.push_back(line.substr(line.find("server="), 15));
    }
    EXPECT_EQ(about,
              (std::vector<std::string>{"/Users/user-1", "server=server-a", "/Users/user-c", "server=server-c"}));
    EXPECT_EQ(log_lines_containing("Aggregate search failed: server=server-a error=HTTP 500 a down"), 1u);
}

TEST_F(AggregatedTest, FavouritesMergeBothQueriesPerServer) {
    Json fav = Json{{"UserData", {{"IsFavorite", true}}}};
    // The first query's items come first, then what the second adds. Its f1 is a duplicate and is
    // dropped, so the title stays "One" and not "One again"; the item with an empty id is dropped
    // too.
    a.on("GET", "/Users/user-1/Items", {"IsFavorite=true"},
         Reply::json(Json{{"Items", {movie("f1", "One"), movie("f2", "Two"), movie("", "No id")}}}));
    a.on("GET", "/Users/user-1/Items", {"Filters=IsFavorite"},
         Reply::json(Json{{"Items", {movie("f3", "Three"), movie("f1", "One again")}}}));
    b.add_items({movie("f1", "One", 2020, fav)});  // the same title elsewhere stays there
    // One refused query does not cost the server its group: f1 from the other one is kept, and no
    // aggregate failure is logged.
    b.on("GET", "/Users/user-1/Items", {"Filters=IsFavorite"}, Reply::text(500, "only the other filter works"));
    store_all_servers();

    Json answer = call("get_aggregated_favorites");
    EXPECT_EQ(answer["message"], "Aggregate favorites loaded.");
    Json groups = answer["data"];
    // Unlike in a search, each stored profile gets a group here, in stored order, whether or not
    // it could be asked.
    EXPECT_EQ(ids_of(groups), (std::vector<std::string>{"favorites-server-a", "favorites-server-dead",
                                                        "favorites-server-new", "favorites-server-b", "favorites-"}));
    EXPECT_EQ(ids_of(groups[0]["items"]), (std::vector<std::string>{"f1", "f2", "f3"}));
    EXPECT_EQ(groups[0]["items"][0]["title"], "One");
    EXPECT_EQ(groups[0]["items"][2]["sourceServerId"], "server-a");
    EXPECT_EQ(groups[1]["items"], Json::array());
    EXPECT_EQ(groups[2]["items"], Json::array());
    EXPECT_EQ(ids_of(groups[3]["items"]), std::vector<std::string>{"f1"});
    // The group of the profile without an id shows the defaults: "Emby" as title and server name,
    // and empty strings for id and icon.
    EXPECT_EQ(groups[4], (Json{{"id", "favorites-"},
                               {"title", "Emby"},
                               {"serverId", ""},
                               {"serverName", "Emby"},
                               {"serverIcon", ""},
                               {"items", Json::array()}}));
    EXPECT_EQ(log_lines_containing("Aggregate"), 0u);
    // Each server's two queries still go one after the other.
    for (const FakeEmby* server : {&a, &b}) {
        auto asked = server->requests_to("/Users/user-1/Items");
        ASSERT_EQ(asked.size(), 2u);
        EXPECT_NE(asked[0].query.find("IsFavorite=true"), std::string::npos);
        // The second query arrives no earlier than the first was answered. Servers are asked side
        // by side, but the queries to one server are not.
        EXPECT_GE(asked[1].received, asked[0].replied);
    }

    store(Json{{"servers", Json::array()}});
    EXPECT_EQ(call("get_aggregated_favorites")["data"], Json::array());
}

// The media server's limits at 2 % while it lives: a stall costs 0.6 s.
struct FastHttpLimits {
    // A guard, so that the normal limits return even when a failed ASSERT leaves the test early.
    // It restores 1.0 and not the previous factor, so two of them must not be nested.
    FastHttpLimits() { scale_http_time_limits_for_testing(0.02); }
    ~FastHttpLimits() { scale_http_time_limits_for_testing(1.0); }
};

// A server's second favourites query follows its first; once the first has
// stalled, the second is not sent. The other server asks both as ever.
TEST_F(AggregatedTest, AStalledServerIsAskedForFavouritesOnce) {
    // Declared first and so destroyed last: the short limits hold until the other locals are gone.
    FastHttpLimits fast;
    SilentListener silent;
    Json stalled = a.profile("server-stalled", "line-stalled", "Stalled");
    stalled["lines"][0]["url"] = silent.url();
    b.add_items({movie("f1", "One", 2020, Json{{"UserData", {{"IsFavorite", true}}}})});
    store(Json{{"servers", Json::array({stalled, b.profile("server-b", "line-b", "Remote")})}});

    Json groups = call("get_aggregated_favorites")["data"];
    EXPECT_EQ(ids_of(groups), (std::vector<std::string>{"favorites-server-stalled", "favorites-server-b"}));
    EXPECT_EQ(groups[0]["items"], Json::array());
    EXPECT_EQ(ids_of(groups[1]["items"]), std::vector<std::string>{"f1"});
    // A second query would have needed a new connection, as the first was given up, so one
    // accepted connection means one query.
    EXPECT_EQ(silent.accepted(), 1u);
    EXPECT_EQ(b.requests_to("/Users/user-1/Items").size(), 2u);
}

// The episodes after finished ones are looked up once both lists are in; a
// server whose second list stalled is not asked for them.
TEST_F(AggregatedTest, NextEpisodesAreNotAskedOfAServerThatStalled) {
    FastHttpLimits fast;
    // Stopped at 9500 of 10000 ticks, 95 %, the episode counts as finished, and the list would
    // want the one after it, which takes a lookup in its series.
    auto finished = [](const std::string& id, const std::string& series) {
        Json item = episode(id, series, series + "-s1", 1, 1);
        item["RunTimeTicks"] = 10000;
        item["UserData"]["PlaybackPositionTicks"] = 9500;
        return item;
    };
    Json nothing{{"Items", Json::array()}};
    // Two finished episodes of different series, so two lookups would be due if this server were
    // still asked.
    a.on("GET", "/Users/user-1/Items/Resume", Reply::json(Json{{"Items", {finished("e1", "S"), finished("e2", "T")}}}));
    // The first list is answered at once and this second one is held past the shortened limit, so
    // the server stalls when the finished episodes are already known.
    a.on("GET", "/Users/user-1/Items", {"Filters=IsResumable"}, Reply::json(nothing).with_gate(hold.gate()));
    Rendezvous lookups;
    for (const char* series : {"S", "T"})
        a.on("GET", std::string("/Shows/") + series + "/Episodes",
             lookups.arrive(Reply::json(nothing).with_gate(hold.gate())));
    store(Json{{"servers",
                Json::array({a.profile("server-a", "line-a", "Home"), b.profile("server-b", "line-b", "Remote")})}});

    Json groups = call("get_aggregated_continue_watching")["data"];
    // The lookup replies are registered although none is expected: a request that was sent after
    // all would be counted here.
    EXPECT_EQ(lookups.arrived(), 0u);
    EXPECT_EQ(ids_of(groups), (std::vector<std::string>{"resume-server-a", "resume-server-b"}));
    // The finished episodes are not shown themselves and no next ones were fetched, which leaves
    // an empty group.
    EXPECT_EQ(groups[0]["items"], Json::array());
    // b is asked for both of its lists as usual; the stall of a takes nothing from it.
    EXPECT_EQ(b.requests_to("/Users/user-1/Items/Resume").size(), 1u);
    EXPECT_EQ(b.requests_to("/Users/user-1/Items").size(), 1u);
}

}  // namespace
}  // namespace tavrin::test
