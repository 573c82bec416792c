/*
 * Runs whole command sessions through the command driver and checks both what it prints and what
 * reaches the fake server or the settings file. Each test builds its own sandbox, so logins and
 * changes made by one test are not seen by the next. Calls go in as JSON array lines and come back
 * as parsed output lines, with events mixed in between the answers. The sequential tests depend on
 * call order, because later calls use the login and library state left by earlier ones. The
 * parallel test has no such order and matches answers by id instead.
 */
#include <gtest/gtest.h>
#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include "support/fake_emby.h"
#include "support/invoke.h"
#include "support/sandbox.h"

namespace tavrin::test {
namespace {

using namespace emby_items;

// One session through the command driver: log in, browse, open a detail
// page, change the library state, list the playlists and report playback.
TEST(EmbyEndToEnd, LoginBrowseDetailChangesPlaylistsAndReports) {
    Sandbox sandbox;
    FakeEmby emby;
    // Of these five items only the movie and the series count as library entries, which is why the
    // library total further down is 2.
    emby.add_items({movie("m1", "First", 2021), series("s1", "Show"), season("se1", "s1", 1),
                    episode("e1", "s1", "se1", 1, 1), playlist("p1", "Weekend")});
    emby.add_child("p1", "m1");

    // A call line is a two-element array: the command name, then an argument object whose single
    // key "payload" holds the real input.
    auto line = [](const std::string& command, const Json& payload) {
        return dump_json(Json::array({command, Json{{"payload", payload}}}));
    };
    // The order matters. Login comes first because no settings are written beforehand, the
    // favourite and watch-list changes precede the playlists call that must show them, and the
    // start report precedes the stop.
    auto out = invoke_lines({
        line("login_emby", Json{{"serverUrl", emby.url() + "/"}, {"username", "alice"}, {"password", "secret"}}),
        line("get_emby_library_items", Json{{"limit", 24}}),
        line("get_emby_detail", Json{{"id", "s1"}}),
        line("set_favorite", Json{{"itemId", "m1"}, {"favorite", true}}),
        line("set_played_state", Json{{"itemId", "e1"}, {"played", true}}),
        line("add_to_watchlist", Json{{"itemId", "s1"}}),
        line("get_default_playlists", Json::object()),
        line("report_playback", Json{{"kind", "start"}, {"itemId", "e1"}, {"positionTicks", 0}}),
        line("report_playback", Json{{"kind", "stopped"}, {"itemId", "e1"}, {"positionTicks", 600000000}}),
    });
    ASSERT_EQ(out.size(), 10u);  // nine answers and one event

    // A missing "resolved" is recorded as a failure with the whole line printed, but the test goes
    // on with a null value, so the later checks still run.
    auto resolved = [&](size_t i) {
        EXPECT_TRUE(out[i].contains("resolved")) << out[i].dump();
        return out[i]["resolved"];
    };
    EXPECT_EQ(resolved(0)["message"], "Emby login succeeded.");
    Json library = resolved(1);
    EXPECT_EQ(library["data"]["total"], 2);
    Json detail = resolved(2)["data"];
    // The detail page of a series takes its playable resource from an episode: s1 was asked for,
    // yet the media source belongs to e1.
    EXPECT_EQ(detail["episodes"][0]["id"], "e1");
    EXPECT_EQ(detail["resources"][0]["mediaSourceId"], "ms-e1");
    EXPECT_EQ(resolved(3)["message"], "Favorite updated.");
    EXPECT_EQ(resolved(4)["message"], "Played state updated.");
    EXPECT_EQ(resolved(5)["message"], "Watchlist updated.");
    Json groups = resolved(6)["data"];
    // This must stop the test on a mismatch, because the next lines index three groups:
    // favourites, watch list, then the server's own playlist.
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[0]["items"][0]["id"], "m1");  // the new favourite
    EXPECT_EQ(groups[1]["items"][0]["id"], "s1");  // the watch list
    EXPECT_EQ(groups[2]["title"], "Weekend");
    EXPECT_EQ(resolved(7)["message"], "Playback reported.");
    // The event sits at index 8, between the answer to the start report (7) and the answer to the
    // stop report (9). The start report emits none, and the event leaves out the position.
    EXPECT_EQ(out[8], Json({{"event", "playback-updated"}, {"payload", {{"kind", "stopped"}, {"itemId", "e1"}}}}));
    EXPECT_EQ(resolved(9)["message"], "Playback reported.");

    // The stop report must reach the server exactly once. Its token was handed out by the login
    // above, so this also shows that later calls use the stored session.
    auto stops = emby.requests_to("/Sessions/Playing/Stopped");
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(stops[0].json()["PositionTicks"], 600000000);
    EXPECT_EQ(stops[0].header("X-Emby-Token"), "token-1");
}

// The remaining commands, each once through the driver against the same
// kind of server.
TEST(EmbyEndToEnd, EveryOtherCommandAnswersThroughTheDriver) {
    Sandbox sandbox;
    FakeEmby emby;
    emby.add_items({movie("m1", "First"), playlist("p1", "Weekend")});
    emby.set_views({view("v1", "Movies")});
    auto line = [](const std::string& command, const Json& payload) {
        return dump_json(Json::array({command, Json{{"payload", payload}}}));
    };
    // The fixed server id lets the stats call below name this profile; a login without one would
    // create a profile with a generated id.
    Json login = {{"serverUrl", emby.url()}, {"username", "alice"}, {"password", "secret"}, {"serverId", "server-a"}};
    // The login test stores nothing, so the real login has to follow before the remaining calls.
    // The categories line has no argument object at all, which the driver must accept.
    auto out = invoke_lines({
        line("test_emby_login", login),
        line("login_emby", login),
        dump_json(Json::array({"get_emby_categories"})),
        line("search_emby", Json{{"query", "fir"}}),
        line("probe_server_stats", Json{{"serverId", "server-a"}}),
        line("create_playlist", Json{{"name", "Later"}}),
        line("add_to_playlist", Json{{"playlistId", "p1"}, {"itemIds", {"m1"}}}),
        line("clear_resume", Json{{"itemId", "m1"}}),
    });
    // Comparing the complete list checks the number and order of the answers along with their
    // texts.
    std::vector<std::string> messages;
    for (const auto& o : out) messages.push_back(value_str(o["resolved"], "message"));
    EXPECT_EQ(messages,
              (std::vector<std::string>{"Emby login test succeeded.", "Emby login succeeded.",
                                        "Emby categories loaded.", "Search completed.", "Server stats loaded.",
                                        "Playlist created.", "Playlist updated.", "Resume cleared."}));
    // Index 4 is the stats call, counted from zero; its library count of 1 matches the single view
    // set above.
    EXPECT_EQ(out.at(4)["resolved"]["data"]["servers"][0]["stats"]["libraries"], 1);
}

// A refused command is still a resolved call: the exit code stays 0 and the failure is in the
// answer. The first call also shows that a missing id is reported before the missing login.
TEST(EmbyEndToEnd, SingleCallsThroughTheDriver) {
    Sandbox sandbox;
    auto missing = invoke("add_to_watchlist", R"({"payload":{}})");
    EXPECT_EQ(missing.exit_code, 0);
    EXPECT_EQ(missing.answer, Json({{"ok", false}, {"message", "Missing media id."}}));
    auto not_logged_in = invoke("get_emby_categories");
    EXPECT_EQ(not_logged_in.answer, Json({{"ok", false}, {"message", "Emby is not logged in."}}));
}

// The driver's parallel form: every call is in flight at once, answers
// carry their ids and come as they finish.
TEST(EmbyEndToEnd, ParallelCallsAnswerByIdAsTheyFinishAndKeepEveryChange) {
    Sandbox sandbox;
    FakeEmby emby;
    emby.add_items({movie("m1", "First", 2021)});
    // The slow call's reply is held until every other line has its answer,
    // however long 32 saves take on a busy machine; a driver that answered
    // in order would never get there, and the hold gives up after 30 s.
    const auto answers = sandbox.root() / "answers";
    // Rereads the answers file from the start on each poll. A line still being written does not
    // parse and is left for the next poll, while the refused lines count because they carry an id
    // key, though it is null.
    auto answered = [&] {
        std::ifstream in(answers);
        size_t count = 0;
        for (std::string l; std::getline(in, l);) {
            auto parsed = parse_json(l);
            count += parsed && parsed->is_object() && parsed->contains("id");
        }
        return count;
    };
    emby.on("GET", "/Users/user-1/Items/slow", Reply::json(Json{{"Id", "slow"}}).with_gate([&] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // 36: the three refused lines and the 33 other calls.
        while (answered() < 36 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }));
    // The login is written before the driver starts, since calls in flight together could not rely
    // on a login line finishing first.
    write_file(sandbox.settings_file(), dump_json(emby.logged_in_settings(), 2));

    // In the parallel form the caller's id comes before the command name.
    auto line = [](const std::string& id, const std::string& command, const Json& payload) {
        return dump_json(Json::array({id, command, Json{{"payload", payload}}}));
    };
    // The last three lines are refused for different reasons: not JSON, an id that is a number,
    // and no command.
    std::vector<std::string> lines = {
        line("slow", "get_emby_detail", Json{{"id", "slow"}}),
        R"(["fast", "get_settings"])",
        "not json",
        R"([1, "get_settings"])",
        R"(["only-id"])",
    };
    // Many watch-list toggles and saves of different keys, as two windows
    // would send them: none may be lost.
    for (int i = 0; i < 16; ++i) {
        // Both calls of a round change the same settings file, so an update based on an outdated
        // copy would drop another call's change.
        lines.push_back(line("w" + std::to_string(i), "add_to_watchlist", Json{{"itemId", "id-" + std::to_string(i)}}));
        lines.push_back(line("s" + std::to_string(i), "save_settings", Json{{"key" + std::to_string(i), i}}));
    }
    auto out = invoke_parallel(lines, answers);

    std::vector<std::string> order;
    size_t invalid = 0;
    for (const auto& o : out) {
        // Refused lines cannot be matched to a caller, so their id is null, even for the line that
        // had the number 1 as its id.
        if (o.contains("id") && o["id"].is_null()) {
            EXPECT_EQ(o, (Json{{"id", nullptr}, {"rejected", "invalid call line"}}));
            ++invalid;
            continue;
        }
        ASSERT_TRUE(o.contains("id")) << o;
        order.push_back(o["id"]);
        EXPECT_TRUE(o.contains("resolved")) << o;
    }
    EXPECT_EQ(invalid, 3u);
    // 34 is the slow call, the fast call and 16 pairs of a toggle and a save.
    ASSERT_EQ(order.size(), 34u);
    // The slow call was sent first and answered last.
    EXPECT_EQ(order.back(), "slow");
    // Only the presence of this answer is checked, because its place among the other quick calls
    // is not fixed.
    auto fast = std::find(order.begin(), order.end(), "fast");
    ASSERT_NE(fast, order.end());

    // An unreadable file becomes null here, so the checks below fail with a message instead of
    // throwing.
    Json stored = parse_json(read_file(sandbox.settings_file())).value_or(Json());
    EXPECT_EQ(stored["watchlistIds"].size(), 16u) << stored["watchlistIds"];
    for (int i = 0; i < 16; ++i) EXPECT_EQ(stored["key" + std::to_string(i)], i) << i;
}

}  // namespace
}  // namespace tavrin::test
