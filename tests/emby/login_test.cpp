/*
 * Checks how a login turns user input and two server replies into a stored profile, and how the
 * login test does the same without storing anything. Authentication supplies the token and user,
 * and the public server info supplies a display name that may be missing. The tests start without
 * a stored login, so a settings file exists only once a test or a command has written one.
 * Profiles and lines are then matched by their ids, which decides whether a login updates an entry
 * or adds one.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "emby_fixture.h"

namespace tavrin::test {
namespace {

class LoginTest : public EmbyTest {
protected:
    // The address gets blanks in front and slashes behind, and the user name blanks on both sides,
    // so each successful login with this payload also tests the clean-up. The stored address must
    // equal the fake's plain one.
    Json login_payload(const std::string& url_suffix = "") const {
        return Json{
            {"serverUrl", "  " + emby.url() + "//" + url_suffix}, {"username", " alice "}, {"password", "secret"}};
    }
};

TEST_F(LoginTest, LoginCreatesTheActiveProfileFromBothRequests) {
    Json answer = call("login_emby", login_payload());
    ASSERT_EQ(answer["ok"], true) << answer.dump();
    EXPECT_EQ(answer["message"], "Emby login succeeded.");
    EXPECT_FALSE(answer.contains("data"));

    auto rs = emby.requests();
    ASSERT_EQ(rs.size(), 2u);
    // Authentication goes first. The exact body shows the user name already trimmed.
    EXPECT_EQ(rs[0].method + " " + rs[0].target, "POST /Users/AuthenticateByName");
    EXPECT_EQ(rs[0].body, R"({"Pw":"secret","Username":"alice"})");
    EXPECT_EQ(rs[0].header("Content-Type"), "application/json");
    // Finding the text at position 0 is a starts-with test; the rest of the header is left open.
    EXPECT_EQ(rs[0].header("X-Emby-Authorization").rfind("MediaBrowser Client=\"Tavrin\"", 0), 0u);
    EXPECT_FALSE(rs[0].has_header("X-Emby-Token"));
    EXPECT_EQ(rs[1].method + " " + rs[1].target, "GET /System/Info/Public");
    // The public info request carries no token, although the reply before it has just supplied
    // one.
    EXPECT_FALSE(rs[1].has_header("X-Emby-Token"));
    EXPECT_FALSE(rs[1].has_header("Content-Type"));

    const Json& settings = answer["settings"];
    ASSERT_EQ(settings["servers"].size(), 1u);
    const Json& p = settings["servers"][0];
    // The generated id is a prefix followed by a version 4 UUID: the fixed 4 is the version, and
    // [89ab] the variant digit.
    EXPECT_TRUE(std::regex_match(
        value_str(p, "id"), std::regex("server-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
    EXPECT_TRUE(std::regex_match(value_str(p, "activeLineId"), std::regex("line-[0-9a-f-]{36}")));
    EXPECT_TRUE(std::regex_match(value_str(p, "lastLoginAt"), std::regex("[0-9]{13}")));
    EXPECT_EQ(p["name"], "Home Emby");
    EXPECT_EQ(p["icon"], "tavmark");
    EXPECT_EQ(p["username"], "alice");
    EXPECT_EQ(p["userId"], "user-1");
    EXPECT_EQ(p["accessToken"], "token-1");
    EXPECT_FALSE(p.contains("stats"));
    // The exact key count catches any extra field that slips into a stored profile.
    EXPECT_EQ(p.size(), 9u) << p.dump();  // and activeLineId, lines, lastLoginAt
    EXPECT_EQ(p["lines"], Json::array({Json{{"id", p["activeLineId"]}, {"name", "主线路"}, {"url", emby.url()}}}));
    // The top-level address, token, user id and login time repeat those of the active profile, so
    // a change to one place has to keep the other in step.
    EXPECT_EQ(settings["activeServerId"], p["id"]);
    EXPECT_EQ(settings["embyServerUrl"], emby.url());
    EXPECT_EQ(settings["embyAccessToken"], "token-1");
    EXPECT_EQ(settings["embyUserId"], "user-1");
    EXPECT_EQ(settings["lastLoginAt"], p["lastLoginAt"]);
    // The settings in the answer must be the ones on disk, not a differing view of them.
    EXPECT_EQ(stored_settings(), settings);
}

TEST_F(LoginTest, RefusalsLeaveTheSettingsUntouched) {
    // A success status with an empty body passes the status check and fails only in the JSON
    // parser, which gives this case its own message.
    Reply empty_ok = Reply::text(200, "", "application/json");
    struct Case {
        const char* name;
        Json payload;
        std::optional<Reply> auth;
        std::string login;  // the message, or a prefix ending in "*"
        std::string test;
    } cases[] = {
        {"blank user", Json{{"serverUrl", emby.url()}, {"username", "   "}, {"password", "secret"}}, std::nullopt,
         "Server, username and password are required.", "Server, username and password are required."},
        {"empty password", Json{{"serverUrl", emby.url()}, {"username", "alice"}, {"password", ""}}, std::nullopt,
         "Server, username and password are required.", "Server, username and password are required."},
        {"only slashes", Json{{"serverUrl", " // "}, {"username", "alice"}, {"password", "x"}}, std::nullopt,
         "Server, username and password are required.", "Server, username and password are required."},
        {"wrong password", Json{{"serverUrl", emby.url()}, {"username", "alice"}, {"password", "nope"}}, std::nullopt,
         "Emby login failed: HTTP 401 Invalid username or password entered.",
         "Emby login test failed: HTTP 401 Invalid username or password entered."},
        {"empty reply", login_payload(), empty_ok, "Emby login response failed: [json.exception.parse_error.101]*",
         "Emby login response failed: [json.exception.parse_error.101]*"},
        {"dead server", Json{{"serverUrl", dead_url()}, {"username", "alice"}, {"password", "x"}}, std::nullopt,
         "Emby login failed: *", "Emby login test failed: *"},
    };
    // A trailing star accepts any ending: "Emby login failed: *" matches whatever reason follows
    // the prefix. Without the star the texts must be equal. This keeps the parser's and the
    // system's own wording out of the test.
    auto matches = [](const std::string& got, const std::string& want) {
        if (!want.empty() && want.back() == '*') return got.rfind(want.substr(0, want.size() - 1), 0) == 0;
        return got == want;
    };
    for (auto& c : cases) {
        // A reply set here stays in place for the rows after it. That does no harm to the
        // dead-server row, which uses another address, but a new row that needs the fake's normal
        // login must stand before the empty reply.
        if (c.auth) emby.on("POST", "/Users/AuthenticateByName", *c.auth);
        std::string login = failure_message(call("login_emby", c.payload));
        std::string test = failure_message(call("test_emby_login", c.payload));
        EXPECT_TRUE(matches(login, c.login)) << c.name << ": " << login;
        EXPECT_TRUE(matches(test, c.test)) << c.name << ": " << test;
    }
    // No row, whether refused before or after a request, may create the settings file.
    EXPECT_FALSE(std::filesystem::exists(sandbox.settings_file()));
    // Refused input sends nothing at all.
    for (const auto& r : emby.requests())
        EXPECT_EQ(r.path == "/Users/AuthenticateByName" || r.path == "/System/Info/Public", true);
}

// Blanks are trimmed from the address and user name but are kept in a password, where they may be
// significant. Three blanks therefore pass the required-field check that an empty password fails.
TEST_F(LoginTest, APasswordOfBlanksIsSentAsIs) {
    emby.password = "   ";
    Json answer = call("test_emby_login", Json{{"serverUrl", emby.url()}, {"username", "alice"}, {"password", "   "}});
    EXPECT_EQ(answer["ok"], true) << answer.dump();
    EXPECT_EQ(emby.requests().at(0).json()["Pw"], "   ");
}

TEST_F(LoginTest, RepeatedLoginUpdatesItsProfileAndLine) {
    Json stats = {{"online", true}, {"libraries", 3}, {"movieCount", 1}, {"seriesCount", 2}, {"episodeCount", 3}};
    Json mine = {{"id", "s1"},
                 {"name", "Mine"},
                 {"icon", "https://icons/x.png"},
                 {"stats", stats},
                 {"activeLineId", "l1"},
                 {"lines", Json::array({Json{{"id", "l1"}, {"name", "Home"}, {"url", "http://old"}}})}};
    Json other = {{"id", "s2"}, {"name", "Other"}};
    // The id s1 is stored twice on purpose, to show what a login does with duplicates.
    store(Json{{"servers", Json::array({mine, other, Json{{"id", "s1"}, {"name", "Twin"}}})}});

    Json payload = login_payload();
    payload["serverId"] = "s1";
    payload["lineId"] = "l1";
    // A failing public info request must not fail the login; it only leaves the server name to be
    // found elsewhere.
    emby.on("GET", "/System/Info/Public", Reply::text(500, ""));
    Json answer = call("login_emby", payload);
    ASSERT_EQ(answer["ok"], true) << answer.dump();
    Json servers = answer["settings"]["servers"];
    // Both s1 entries are replaced by one updated profile at the end, so the order s1, s2, s1
    // becomes s2, s1. The data kept below comes from the first of them, not from the twin.
    ASSERT_EQ(servers.size(), 2u);
    EXPECT_EQ(servers[0]["id"], "s2");
    const Json& p = servers[1];
    EXPECT_EQ(p["id"], "s1");
    EXPECT_EQ(p["icon"], "https://icons/x.png");
    EXPECT_EQ(p["stats"], stats);
    EXPECT_EQ(p["name"], "Mine");  // no public name, no name in the reply: the stored one stays
    // A known line id keeps its name and place, and only the old address is replaced.
    EXPECT_EQ(p["lines"], Json::array({Json{{"id", "l1"}, {"name", "Home"}, {"url", emby.url()}}}));

    // An unknown line id adds a second line with the default name and makes it the active one,
    // leaving the first untouched.
    payload["lineId"] = "l2";
    answer = call("login_emby", payload);
    const Json& again = answer["settings"]["servers"][1];
    ASSERT_EQ(again["lines"].size(), 2u);
    EXPECT_EQ(again["lines"][1], Json({{"id", "l2"}, {"name", "主线路"}, {"url", emby.url()}}));
    EXPECT_EQ(again["activeLineId"], "l2");
    EXPECT_EQ(answer["settings"]["activeServerId"], "s1");
}

// The stored line has another address and the payload names no line, so only the active server id
// can link these logins to the existing profile.
TEST_F(LoginTest, WithoutAServerIdTheActiveProfileIsUpdatedAndABlankIdCountsAsNone) {
    store(Json{
        {"activeServerId", "s1"},
        {"servers", Json::array({Json{{"id", "s1"},
                                      {"name", "Old"},
                                      {"lines", Json::array({Json{{"id", "l1"}, {"url", "http://elsewhere"}}})}}})}});
    // Null, empty and blank ids must behave alike. The three logins use the same address, yet each
    // adds to the one stored line, giving 1 + 3 = 4: lines are not matched by address.
    for (Json server_id : {Json(nullptr), Json(""), Json("  ")}) {
        Json payload = login_payload();
        payload["serverId"] = server_id;
        Json answer = call("login_emby", payload);
        ASSERT_EQ(answer["ok"], true) << answer.dump();
        const Json& settings = answer["settings"];
        EXPECT_EQ(settings["servers"].size(), 1u) << server_id;
        EXPECT_EQ(settings["activeServerId"], "s1") << server_id;
        EXPECT_EQ(settings["embyServerUrl"], emby.url());
    }
    // Each login without a line id adds a line.
    EXPECT_EQ(stored_settings()["servers"][0]["lines"].size(), 4u);
}

TEST_F(LoginTest, ServerNameFallsBackThroughTheReply) {
    // A success status with unreadable text counts as no public info, just like an error status.
    emby.on("GET", "/System/Info/Public", Reply::text(200, "not json"));
    emby.on("POST", "/Users/AuthenticateByName",
            Reply::json({{"AccessToken", "t"},
                         {"User", {{"Id", "u"}, {"Name", "Alice Server-Side"}, {"ServerName", "From User"}}}}));
    Json answer = call("login_emby", login_payload());
    const Json& p = answer["settings"]["servers"][0];
    // The name comes from the user's ServerName, not from the user's own Name. The user name in
    // the reply in turn replaces the one typed in.
    EXPECT_EQ(p["name"], "From User");
    EXPECT_EQ(p["username"], "Alice Server-Side");
}

TEST_F(LoginTest, LoginTestAnswersWhatItLearnedAndStoresNothing) {
    // A blank server name counts as missing, so the local address is used as the name, with its
    // blanks trimmed.
    emby.server_name = "   ";
    emby.local_address = "  http://10.0.0.2:8096 ";
    Json answer = call("test_emby_login", login_payload());
    // Comparing the whole answer also rules out a "settings" key, which the real login does
    // return. The token goes back to the caller in "data" instead.
    EXPECT_EQ(answer, Json({{"ok", true},
                            {"message", "Emby login test succeeded."},
                            {"data",
                             {{"serverName", "http://10.0.0.2:8096"},
                              {"username", "alice"},
                              {"userId", "user-1"},
                              {"accessToken", "token-1"}}}}));
    EXPECT_FALSE(std::filesystem::exists(sandbox.settings_file()));
}

}  // namespace
}  // namespace tavrin::test
