/*
 * Sends playback reports through the command and checks what reaches the fake server, which event
 * is raised and what is logged. The payload's kind picks the path: "start" and "stopped" have
 * their own, and other values go out as progress. A stopped report also raises an event for the
 * page, whether or not the server accepted it, but not when it is refused before sending. Requests
 * are cleared between table rows while events add up, so the event check after the table covers
 * the whole run.
 */
#include <gtest/gtest.h>

#include "emby_fixture.h"

namespace tavrin::test {
namespace {

class ReportingTest : public EmbyTest {
protected:
    void SetUp() override { log_in(); }
};

TEST_F(ReportingTest, ReportBodiesFollowThePayloadRules) {
    Json base = {
        {"ItemId", "e1"}, {"CanSeek", true}, {"PlayMethod", "DirectStream"}, {"PositionTicks", 0}, {"IsPaused", false}};
    // Copies the base body and overlays the given keys, so a row states only what differs from a
    // plain report.
    auto with = [&](Json extra) {
        Json b = base;
        for (auto it = extra.begin(); it != extra.end(); ++it) b[it.key()] = it.value();
        return b;
    };
    struct Case {
        Json payload;
        std::string path;
        // The complete expected body. A missing volume or an empty mediaSourceId leaves its key
        // out, and so the row with volume 55.5 lists no VolumeLevel; a session id of " " is not
        // empty and is sent.
        Json body;
    } cases[] = {
        {Json{{"kind", "start"}, {"itemId", "  "}, {"embyId", " e1 "}}, "/Sessions/Playing",
         with({{"EventName", "start"}})},
        {Json{{"kind", "stopped"}, {"itemId", "e1"}, {"embyId", "other"}, {"positionTicks", 1234567}},
         "/Sessions/Playing/Stopped", with({{"EventName", "stopped"}, {"PositionTicks", 1234567}})},
        {Json{{"kind", "Stopped"}, {"itemId", "e1"}}, "/Sessions/Playing/Progress", with({{"EventName", "Stopped"}})},
        {Json{{"kind", " stopped"}, {"itemId", "e1"}}, "/Sessions/Playing/Progress", with({{"EventName", " stopped"}})},
        {Json{{"itemId", "e1"}, {"kind", 3}}, "/Sessions/Playing/Progress", with({{"EventName", ""}})},
        {Json{{"itemId", "e1"}, {"positionTicks", -5}, {"volumeLevel", 150}}, "/Sessions/Playing/Progress",
         with({{"EventName", ""}, {"VolumeLevel", 100}})},
        {Json{{"itemId", "e1"}, {"positionTicks", 12.5}, {"volumeLevel", -3}}, "/Sessions/Playing/Progress",
         with({{"EventName", ""}, {"VolumeLevel", 0}})},
        {Json{{"itemId", "e1"}, {"positionTicks", "9"}, {"volumeLevel", 55.5}}, "/Sessions/Playing/Progress",
         with({{"EventName", ""}})},
        {Json{{"itemId", "e1"}, {"positionTicks", Json(18446744073709551615ULL)}, {"volumeLevel", "50"}},
         "/Sessions/Playing/Progress", with({{"EventName", ""}})},
        {Json{{"itemId", "e1"}, {"isPaused", "true"}, {"mediaSourceId", ""}, {"playSessionId", " "}},
         "/Sessions/Playing/Progress", with({{"EventName", ""}, {"PlaySessionId", " "}})},
        {Json{{"itemId", "e1"},
              {"isPaused", true},
              {"mediaSourceId", "ms 1"},
              {"playSessionId", "ps"},
              {"volumeLevel", 40}},
         "/Sessions/Playing/Progress",
         with({{"EventName", ""},
               {"IsPaused", true},
               {"MediaSourceId", "ms 1"},
               {"PlaySessionId", "ps"},
               {"VolumeLevel", 40}})},
    };
    for (const auto& c : cases) {
        // The size check below needs a fresh list per row, since it expects exactly one request.
        emby.clear_requests();
        EXPECT_EQ(call("report_playback", c.payload),
                  Json({{"ok", true}, {"message", "Playback reported."}, {"data", nullptr}}))
            << c.payload.dump();
        auto rs = emby.requests();
        ASSERT_EQ(rs.size(), 1u);
        EXPECT_EQ(rs[0].method + " " + rs[0].target, "POST " + c.path) << c.payload.dump();
        // Compares the whole body, so an unexpected extra key fails as well as a wrong value.
        EXPECT_EQ(rs[0].json(), c.body) << c.payload.dump();
    }
    // Only the exact "stopped" report raised the event.
    EXPECT_EQ(
        events(),
        (std::vector<std::pair<std::string, Json>>{{"playback-updated", {{"kind", "stopped"}, {"itemId", "e1"}}}}));
}

// The event does not wait for a good answer: the server replies 500 and the command fails, yet one
// event is raised and the failure is logged as a warning.
TEST_F(ReportingTest, AFailedStopReportStillRaisesTheEventAndIsLogged) {
    emby.on("POST", "/Sessions/Playing/Stopped", Reply::text(500, "busy"));
    EXPECT_EQ(failure_message(call("report_playback", Json{{"kind", "stopped"}, {"itemId", "e9"}})),
              "Playback report failed: HTTP 500 busy");
    EXPECT_EQ(events().size(), 1u);
    auto lines = log_lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("[WARN] Playback report failed: kind=stopped item=e9 error=HTTP 500 busy"),
              std::string::npos);

    call("report_playback", Json{{"kind", "start"}, {"itemId", "e9"}});
    EXPECT_NE(log_lines().back().find("[INFO] Playback reported: kind=start item=e9"), std::string::npos);
    // Still the one from the stopped report, so a successful start raises none.
    EXPECT_EQ(events().size(), 1u);
}

TEST_F(ReportingTest, RefusalsSendNothing) {
    // A blank itemId and a numeric embyId leave no usable id, so the report is refused before a
    // request or an event.
    EXPECT_EQ(failure_message(call("report_playback", Json{{"kind", "stopped"}, {"itemId", " "}, {"embyId", 4}})),
              "Missing playback item id.");
    store(Json{{"activeServerId", ""}});
    // This payload lacks an item id too, yet the login message comes back: the login is checked
    // before the id.
    EXPECT_EQ(failure_message(call("report_playback", Json{{"kind", "stopped"}})), "Emby is not logged in.");
    EXPECT_EQ(emby.request_count(), 0u);
    EXPECT_TRUE(events().empty());
}

TEST_F(ReportingTest, ReportsGoToTheServerTheItemCameFrom) {
    FakeEmby other;
    Json stale = other.profile("server-c");
    // Without a user id the profile counts as not logged in, although its id can still be found.
    stale["userId"] = "";
    store(Json{{"servers", Json::array({emby.profile("server-a"), other.profile("server-b"), stale})}});

    // The spaces around " server-b " are trimmed before the lookup.
    ASSERT_EQ(
        call("report_playback", Json{{"kind", "stopped"}, {"itemId", "o1"}, {"sourceServerId", " server-b "}})["ok"],
        true);
    EXPECT_EQ(other.requests().at(0).target, "/Sessions/Playing/Stopped");
    // The token must come from the chosen server's profile along with its address.
    EXPECT_EQ(other.requests().at(0).header("X-Emby-Token"), "token-1");
    EXPECT_EQ(emby.request_count(), 0u);

    // The active server's id, an unknown id or none: the active server.
    for (Json payload : {Json{{"itemId", "a1"}, {"sourceServerId", "server-a"}},
                         Json{{"itemId", "a1"}, {"sourceServerId", "gone"}}, Json{{"itemId", "a1"}}})
        ASSERT_EQ(call("report_playback", payload)["ok"], true) << payload.dump();
    EXPECT_EQ(emby.request_count(), 3u);

    // A named server that is known but not logged in is an error, not a reason to use the active
    // one.
    EXPECT_EQ(failure_message(call("report_playback", Json{{"itemId", "o1"}, {"sourceServerId", "server-c"}})),
              "Selected server is not logged in.");
    // Still the single report from above, so the refused one was not sent to this server.
    EXPECT_EQ(other.request_count(), 1u);
}

}  // namespace
}  // namespace tavrin::test
