/*
 * Checks Trakt linking, token renewal and the calendar at three levels: pure functions through
 * tables, request functions called directly, and whole commands run by the fixture's dispatcher or
 * by a separate driver process. A typical case sets routes on the fake hosts, writes settings,
 * acts, and then compares the answer, the recorded requests and the stored settings. Linking cases
 * call open_trakt_auth first, because complete_trakt_auth accepts just the state found in the
 * opened address. Several cases also search the log or the error text for secrets.
 */
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "services/trakt.h"
#include "support/hostile_server.h"
#include "support/invoke.h"
#include "trakt_fixture.h"

namespace tavrin::test {
namespace {

// Fixes how a token reply becomes settings. A missing or unusable created_at falls back to the
// time passed in (1000 here), a missing or unusable expires_in to 0, and a token or user name that
// is not a string to the empty string. The row with 18446744073709551615 covers a lifetime that
// does not fit int64_t.
TEST(TraktTokenPatch, StoresTheReplyWithFallbacks) {
    Sandbox sandbox;
    sandbox.set_env("TAVRIN_TRAKT_CLIENT_ID", "client-id");
    struct Row {
        const char* name;
        Json token;
        std::optional<Json> user;
        // Holds just the keys that differ from the base document built in the loop.
        Json expected_changes;
    } rows[] = {
        {"full reply and account",
         {{"access_token", "a"}, {"refresh_token", "r"}, {"created_at", 5}, {"expires_in", 60}},
         Json{{"user", {{"username", "alice"}}}},
         {{"traktAccessToken", "a"},
          {"traktRefreshToken", "r"},
          {"traktTokenCreatedAt", 5},
          {"traktExpiresIn", 60},
          {"traktUsername", "alice"}}},
        {"no times: now and 0",
         {{"access_token", "a"}},
         std::nullopt,
         {{"traktAccessToken", "a"}, {"traktTokenCreatedAt", 1000}, {"traktExpiresIn", 0}}},
        {"fractional and huge times",
         {{"access_token", "a"}, {"created_at", 1.5}, {"expires_in", 18446744073709551615u}},
         std::nullopt,
         {{"traktAccessToken", "a"}, {"traktTokenCreatedAt", 1000}}},
        {"tokens not texts",
         {{"access_token", 7}, {"refresh_token", nullptr}},
         Json{{"user", {{"username", 3}}}},
         {{"traktTokenCreatedAt", 1000}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The base has all eight keys, so the comparison also proves that the patch writes the
        // empty ones and adds no others. The client secret is empty in every row: the patch clears
        // it and does not store it.
        Json expected = {{"traktEnabled", true},   {"traktClientId", "client-id"}, {"traktClientSecret", ""},
                         {"traktAccessToken", ""}, {"traktRefreshToken", ""},      {"traktTokenCreatedAt", 0},
                         {"traktExpiresIn", 0},    {"traktUsername", ""}};
        expected.update(row.expected_changes);
        EXPECT_EQ(trakt_token_patch(row.token, row.user, 1000), expected);
    }
}

// The lifetime is 7,776,000 seconds and a day is 86,400, so a refresh falls due at created +
// 7,689,600. The first two rows sit on either side of that second. Force skips the time check but
// still needs the account enabled and both tokens present.
TEST(TraktRefreshRule, RefreshesFromOneDayBeforeExpiry) {
    const int64_t created = 1'000'000'000;
    Json base = {{"traktEnabled", true},
                 {"traktAccessToken", "a"},
                 {"traktRefreshToken", "r"},
                 {"traktTokenCreatedAt", created},
                 {"traktExpiresIn", 7'776'000}};
    // Works on a copy, so a row's change does not leak into the rows after it.
    auto with = [&](Json changes) {
        Json doc = base;
        doc.update(changes);
        return doc;
    };
    struct Row {
        const char* name;
        // Some rows hold a value of the wrong type on purpose: a lifetime given as the text
        // "7776000" counts as no lifetime, and an enabled flag given as the text "true" counts as
        // not enabled.
        Json config;
        TokenRefresh refresh;
        // The clock is an argument, so the rows do not depend on the real time. In the far past
        // row, 1 minus INT64_MIN would not fit int64_t, and the answer must still be true.
        int64_t now;
        bool due;
    } rows[] = {
        {"one second before the day", base, TokenRefresh::IfDue, created + 7'689'599, false},
        {"at the day", base, TokenRefresh::IfDue, created + 7'689'600, true},
        {"forced while fresh", base, TokenRefresh::Force, created, true},
        {"no lifetime", with({{"traktExpiresIn", 0}}), TokenRefresh::IfDue, created + 99'999'999, false},
        {"no lifetime, forced", with({{"traktExpiresIn", 0}}), TokenRefresh::Force, created, true},
        {"lifetime not an integer", with({{"traktExpiresIn", "7776000"}}), TokenRefresh::IfDue, created * 2, false},
        {"creation in the far past saturates", with({{"traktTokenCreatedAt", INT64_MIN}}), TokenRefresh::IfDue, 1,
         true},
        {"not enabled", with({{"traktEnabled", "true"}}), TokenRefresh::Force, created, false},
        {"no refresh token", with({{"traktRefreshToken", ""}}), TokenRefresh::Force, created, false},
        {"no access token", with({{"traktAccessToken", nullptr}}), TokenRefresh::Force, created, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(trakt_refresh_due(row.config, row.refresh, row.now), row.due);
    }
}

// Opens the page twice, because one address alone could not show that the state changes from
// attempt to attempt.
TEST_F(TraktTest, OpenAuthOpensTheAuthorisationPageWithAFreshState) {
    EXPECT_EQ(call("open_trakt_auth"), Json({{"ok", true}, {"message", "Trakt auth opened."}, {"data", nullptr}}));
    EXPECT_EQ(call("open_trakt_auth")["ok"], true);
    auto opened = app->opened();
    ASSERT_EQ(opened.size(), 2u);
    // The whole address must match, so an extra or reordered parameter fails too. The redirect
    // address is percent-encoded, and the captured state is exactly 64 lowercase hex digits.
    std::regex form(
        "https://trakt\\.test/oauth/authorize\\?response_type=code&client_id=client-id"
        "&redirect_uri=tavrin%3A%2F%2Foauth%2Ftrakt&state=([0-9a-f]{64})");
    std::smatch first, second;
    ASSERT_TRUE(std::regex_match(opened[0], first, form)) << opened[0];
    ASSERT_TRUE(std::regex_match(opened[1], second, form)) << opened[1];
    EXPECT_NE(first[1].str(), second[1].str());

    sandbox.set_env("TAVRIN_TRAKT_CLIENT_ID", "");
    // Without a client id the command fails before it opens anything, so the count of opened
    // addresses checked below stays at two.
    EXPECT_EQ(call("open_trakt_auth"),
              Json({{"ok", false}, {"message", "Open Trakt auth failed: Trakt client is not configured."}}));
    EXPECT_EQ(app->opened().size(), 2u);
}

// Walks one attempt through its life: nothing pending, wrong states, the right state, the same
// state again, and a state that has grown too old. The token request counts show that a refused
// state sends no code to the host.
TEST_F(TraktTest, CompleteAuthRefusesAStateItDidNotIssue) {
    // The state is the last parameter, so everything after "&state=", which is 7 characters long,
    // belongs to it.
    auto state_of = [](const std::string& url) { return url.substr(url.find("&state=") + 7); };
    const Json mismatch = {{"ok", false}, {"message", "Trakt auth state mismatch."}};

    // A code of blanks counts as missing, and that is reported before the state is looked at.
    EXPECT_EQ(call("complete_trakt_auth", {{"code", "   "}}),
              Json({{"ok", false}, {"message", "Missing Trakt code."}}));
    EXPECT_EQ(call("complete_trakt_auth", {{"code", "c"}, {"state", "x"}}), mismatch);  // nothing pending

    call("open_trakt_auth");
    std::string state = state_of(app->opened().back());
    EXPECT_EQ(call("complete_trakt_auth", {{"code", "c"}}), mismatch);
    // The right state with one more character must fail, so a comparison of the beginning alone
    // would not pass.
    EXPECT_EQ(call("complete_trakt_auth", {{"code", "c"}, {"state", state + "0"}}), mismatch);
    // A state that is not a string is answered as a mismatch, not as a rejected call.
    EXPECT_EQ(call("complete_trakt_auth", {{"code", "c"}, {"state", 5}}), mismatch);

    // A mismatch leaves the real attempt pending; using it ends it.
    primary.route_json("POST /oauth/token", token_reply("access-2"));
    primary.route_json("GET /users/settings", account("bob"));
    EXPECT_EQ(call("complete_trakt_auth", {{"code", "c"}, {"state", state}})["ok"], true);
    // The second use of the same state is refused, and the count below stays at one, so the code
    // was exchanged once.
    EXPECT_EQ(call("complete_trakt_auth", {{"code", "c"}, {"state", state}}), mismatch);
    EXPECT_EQ(primary.server.requests_to("/oauth/token").size(), 1u);

    // An attempt older than ten minutes is gone.
    call("open_trakt_auth");
    state = state_of(app->opened().back());
    // Moves the attempts' clock by 11 minutes, past the ten minute limit, so the test need not
    // wait.
    TraktAuthAttempts::advance_clock_for_tests(std::chrono::minutes(11));
    EXPECT_EQ(call("complete_trakt_auth", {{"code", "c"}, {"state", state}}), mismatch);
    EXPECT_EQ(primary.server.requests_to("/oauth/token").size(), 1u);
}

// With the primary host refusing connections, both the token request and the account check must
// reach the backup. The test then checks what was sent, what was stored and what was logged.
TEST_F(TraktTest, CompleteAuthExchangesTheCodeOnTheBackupAndSaves) {
    sandbox.set_env("TAVRIN_TRAKT_API_ROOT", "http://127.0.0.1:9");  // refused
    // The theme must survive the save, while the stored client secret must be emptied. The token
    // request must carry the secret from the environment, not this one.
    write_settings({{"themeMode", "light"}, {"traktClientSecret", "old-secret"}});
    backup.route_json("POST /oauth/token", token_reply("access-2"));
    backup.route_json("GET /users/settings", Json::object());  // no user name

    call("open_trakt_auth");
    std::string url = app->opened().back();
    Json answer =
        call("complete_trakt_auth", {{"code", "  the-code "}, {"state", url.substr(url.find("&state=") + 7)}});
    EXPECT_EQ(answer["ok"], true);
    // The account reply had no user name, so the message ends after the colon and its blank.
    // Linking still succeeds.
    EXPECT_EQ(answer["message"], "Trakt linked: ");

    auto token = backup.server.requests_to("/oauth/token").at(0);
    EXPECT_EQ(parse_json(token.body).value(), Json({{"code", "the-code"},
                                                    {"client_id", "client-id"},
                                                    {"client_secret", "client-secret"},
                                                    {"redirect_uri", "tavrin://oauth/trakt"},
                                                    {"grant_type", "authorization_code"}}));
    EXPECT_EQ(token.header("trakt-api-version"), "2");
    EXPECT_EQ(token.header("trakt-api-key"), "client-id");
    // The token request identifies the client by the API key header and the body. There is no
    // access token yet that a bearer header could carry.
    EXPECT_FALSE(token.has_header("Authorization"));

    auto check = backup.server.requests_to("/users/settings").at(0);
    EXPECT_EQ(check.target, "/users/settings?extended=browsing");
    EXPECT_EQ(check.header("Authorization"), "Bearer access-2");
    EXPECT_EQ(check.header("Content-Type"), "application/json");

    Json stored = stored_settings();
    EXPECT_EQ(stored["themeMode"], "light");
    const Json expected = {{"traktEnabled", true},
                           {"traktClientId", "client-id"},
                           {"traktClientSecret", ""},
                           {"traktAccessToken", "access-2"},
                           {"traktRefreshToken", "refresh-2"},
                           {"traktTokenCreatedAt", 1700000000},
                           {"traktExpiresIn", 7776000},
                           {"traktUsername", ""}};
    // Compares key by key, because the stored document also holds settings outside this list.
    for (auto& [key, value] : expected.items()) EXPECT_EQ(stored[key], value) << key;
    EXPECT_EQ(answer["data"]["traktAccessToken"], "access-2");
    // The answer may hand the token to the caller, but the log must hold none of these values.
    std::string log = log_text();
    for (const char* secret : {"client-secret", "the-code", "access-2", "refresh-2"})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

TEST_F(TraktTest, AnEchoedTokenRequestKeepsTheSecretsOutOfTheErrorText) {
    // Sends the request body back as the error body, so the text that goes into the message
    // contains the client secret and the code.
    auto echo = [](const httplib::Request& req, httplib::Response& res) {
        res.status = 400;
        res.set_content(req.body, "application/json");
    };
    primary.route("POST /oauth/token", echo);
    backup.route("POST /oauth/token", echo);
    call("open_trakt_auth");
    std::string url = app->opened().back();
    Json answer = call("complete_trakt_auth", {{"code", "the-code"}, {"state", url.substr(url.find("&state=") + 7)}});
    std::string message = answer.value("message", "");
    // The opening brace shows that the reply body is still quoted in the message. Without this
    // check, a message that dropped the body would pass the search for secrets too.
    EXPECT_NE(message.find("Trakt token HTTP 400: {"), std::string::npos) << message;
    for (const char* secret : {"client-secret", "the-code"})
        EXPECT_EQ(message.find(secret), std::string::npos) << message;
}

// The token exchange succeeds here and the account check fails on both hosts. During linking, new
// tokens are saved only after the check, so the settings file must stay the same byte for byte.
TEST_F(TraktTest, FailedAccountCheckWritesNothing) {
    primary.route_json("POST /oauth/token", token_reply("access-2"));
    primary.route_json("GET /users/settings", {{"error", "invalid"}}, 401);
    // The backup's 401 has no body, so its half of the message below ends the status without a
    // colon and body text.
    backup.route("GET /users/settings", [](const httplib::Request&, httplib::Response& res) { res.status = 401; });
    write_settings({{"themeMode", "light"}});
    std::string before = read_file(sandbox.settings_file());

    call("open_trakt_auth");
    std::string url = app->opened().back();
    Json answer = call("complete_trakt_auth", {{"code", "c"}, {"state", url.substr(url.find("&state=") + 7)}});
    EXPECT_EQ(answer["message"],
              "Trakt account verification failed: Trakt HTTP 401: {\"error\":\"invalid\"} on "
              "/users/settings?extended=browsing; backup host failed: Trakt HTTP 401 on "
              "/users/settings?extended=browsing");
    EXPECT_EQ(read_file(sandbox.settings_file()), before);
}

// Calls the one-host functions directly, without the fallback to the backup, to fix the error text
// or value for each kind of bad reply.
TEST_F(TraktTest, SingleHostRequestErrors) {
    primary.route("POST /oauth/token", [](const httplib::Request&, httplib::Response& res) {
        res.status = 200;
        // A successful status with a body that is not JSON must read as a missing access token,
        // not as a parse error.
        res.set_content("not json", "text/plain");
    });
    primary.route("GET /empty", [](const httplib::Request&, httplib::Response& res) { res.status = 200; });
    primary.route("GET /broken",
                  [](const httplib::Request&, httplib::Response& res) { res.set_content("{", "application/json"); });
    primary.route_json("POST /denied", {}, 401);

    auto token = trakt_token_request_at(primary.server.url(), Json::object());
    ASSERT_FALSE(token.ok());
    EXPECT_EQ(token.error().message(), "Trakt did not return an access token.");

    auto empty = trakt_api_get_at(primary.server.url(), "/empty", Json::object());
    ASSERT_TRUE(empty.ok());
    // A successful reply with an empty body counts as a JSON null. The settings passed in hold no
    // access token, which is why the bearer header is empty.
    EXPECT_TRUE(empty->is_null());
    // Sent as "Bearer " with nothing after it; the fake's parser trims the blank.
    EXPECT_EQ(primary.server.requests_to("/empty").at(0).header("Authorization"), "Bearer");

    auto broken = trakt_api_get_at(primary.server.url(), "/broken", Json::object());
    ASSERT_FALSE(broken.ok());
    EXPECT_NE(broken.error().message().find("parse error"), std::string::npos);

    auto refused = trakt_api_get_at("http://127.0.0.1:9", "/x?y=1", Json::object());
    ASSERT_FALSE(refused.ok());
    // The message keeps the path with its query and names the host that refused.
    EXPECT_EQ(refused.error().message(), "Trakt GET /x?y=1 failed on http://127.0.0.1:9");
    auto refused_token = trakt_token_request_at("http://127.0.0.1:9", Json::object());
    EXPECT_EQ(refused_token.error().message(), "Trakt token request failed on http://127.0.0.1:9");
}

// Renewal saves the new tokens before the account check, unlike linking, which saves after it.
// Three calls follow: one before the token is due, one whose account check fails, and one that is
// forced and succeeds.
TEST_F(TraktTest, RefreshStoresNewTokensEvenWhenTheAccountCheckFails) {
    write_settings(linked());
    // 1700000000 + 7776000 = 1707776000, the expiry itself and so past the first moment a refresh
    // is due. As a const integer with a constant initialiser it can be read by the lambda below
    // without a capture.
    const int64_t due = 1700000000 + 7776000;
    primary.route_json("POST /oauth/token", token_reply("access-2", "refresh-2"));
    primary.route_json("GET /users/settings", Json::object(), 503);
    backup.route_json("GET /users/settings", Json::object(), 503);

    // Not yet due: nothing is asked.
    auto fresh = ensure_trakt_token(TokenRefresh::IfDue, [] { return int64_t{1700000000}; });
    ASSERT_TRUE(fresh.ok());
    EXPECT_EQ((*fresh)["traktAccessToken"], "access-1");
    // A token that is not due is returned from the settings, without even an account check.
    EXPECT_TRUE(primary.server.requests().empty());

    auto failed = ensure_trakt_token(TokenRefresh::IfDue, [] { return due; });
    // The call reports the failed check although the tokens were already renewed and stored.
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message(),
              "Trakt HTTP 503: {} on /users/settings?extended=browsing; backup host failed: Trakt HTTP 503: {} on "
              "/users/settings?extended=browsing");
    auto body = parse_json(primary.server.requests_to("/oauth/token").at(0).body).value();
    EXPECT_EQ(body["grant_type"], "refresh_token");
    EXPECT_EQ(body["refresh_token"], "refresh-1");
    EXPECT_EQ(body["redirect_uri"], "tavrin://oauth/trakt");

    // The old refresh token may be spent on the server: keep the new pair.
    Json stored = stored_settings();
    EXPECT_EQ(stored["traktAccessToken"], "access-2");
    EXPECT_EQ(stored["traktRefreshToken"], "refresh-2");
    // The check brought no name, so the earlier one stays.
    EXPECT_EQ(stored["traktUsername"], "alice");

    primary.route_json("GET /users/settings", account("alice2"));
    // Force makes the refresh independent of the clock, as no fixed time is passed here.
    auto refreshed = ensure_trakt_token(TokenRefresh::Force);
    ASSERT_TRUE(refreshed.ok());
    EXPECT_EQ((*refreshed)["traktUsername"], "alice2");
    // The second token request must send refresh-2. Sending refresh-1 again would mean that the
    // pair from the failed call was lost.
    EXPECT_EQ(parse_json(primary.server.requests_to("/oauth/token").at(1).body).value()["refresh_token"], "refresh-2");
    std::string log = log_text();
    for (const char* secret : {"client-secret", "access-1", "access-2", "refresh-1", "refresh-2"})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

// A token endpoint that answers 307 to another host would have the client
// secret and the refresh token posted there: the request fails instead.
TEST_F(TraktTest, ATokenRequestRedirectedToAnotherHostSendsNoSecret) {
    write_settings(linked());
    HostileServer elsewhere;
    // If the redirect were followed, this reply would look like a good one and "stolen" would be
    // stored, so the checks below would fail.
    elsewhere.start([](const RawRequest&) { return raw_http(200, token_reply("stolen", "stolen").dump()); });
    for (FakeTrakt* host : {&primary, &backup})
        host->route("POST /oauth/token", [&](const httplib::Request&, httplib::Response& res) {
            // A 307 keeps the method and the body, so following it would post the secrets again to
            // the new address.
            res.status = 307;
            res.set_header("Location", elsewhere.url() + "/oauth/token");
        });
    auto refreshed = ensure_trakt_token(TokenRefresh::Force);
    ASSERT_FALSE(refreshed.ok());
    EXPECT_TRUE(refreshed.error().message().starts_with("Trakt token request failed on "))
        << refreshed.error().message();
    EXPECT_TRUE(elsewhere.requests().empty());
    // A failed refresh must leave the stored pair as it was.
    EXPECT_EQ(stored_settings()["traktRefreshToken"], "refresh-1");
}

// The same commands through the command driver, with a stand-in for the
// desktop's opener on PATH that records the address it is given.
TEST_F(TraktTest, ThroughTheCommandDriver) {
    auto bin = sandbox.root() / "bin";
    auto opened = sandbox.root() / "opened.txt";
    // The script writes to a temporary name and then renames it, so once opened.txt exists it
    // holds the whole address and the wait below cannot read half of it.
    write_file(bin / "xdg-open", "#!/bin/sh\nprintf '%s' \"$1\" > '" + opened.string() + ".tmp' && mv '" +
                                     opened.string() + ".tmp' '" + opened.string() + "'\n");
    std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
    // The sandbox's directory comes first in the search path, so the script is found before a real
    // xdg-open. The rest stays for the tools the script needs, such as mv.
    sandbox.set_env("PATH", bin.string() + ":" + std::getenv("PATH"));

    EXPECT_EQ(invoke("open_trakt_auth", R"({"payload":{}})").answer["message"], "Trakt auth opened.");
    // Waits up to 500 times 10 ms, about five seconds, because the opener may still be running
    // when the command has answered.
    for (int i = 0; i < 500 && !std::filesystem::exists(opened); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(read_file(opened).rfind("https://trakt.test/oauth/authorize?response_type=code&client_id=client-id", 0),
              0u);

    // A fresh process has no pending attempt, so no code is exchanged.
    auto lines = invoke_lines({R"(["complete_trakt_auth",{"payload":{"code":"c","state":"s"}}])",
                               R"(["open_trakt_auth",{"payload":{}}])",
                               R"(["complete_trakt_auth",{"payload":{"code":"c","state":"s"}}])"});
    // The first line finds nothing pending. The third follows an opened attempt, but "s" is not
    // the state it issued, so both are mismatches.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0]["resolved"]["message"], "Trakt auth state mismatch.");
    EXPECT_EQ(lines[2]["resolved"]["message"], "Trakt auth state mismatch.");
    EXPECT_TRUE(primary.server.requests().empty());

    // A lifetime of 0 is not due for a refresh, so the calendar loads with the stored token and
    // needs no token route yet.
    write_settings(linked({{"traktExpiresIn", 0}}));
    primary.route_json("GET /calendars", Json::array({{{"show", {{"title", "S"}}}}}));
    auto calendar = invoke("get_trakt_calendar").answer;
    EXPECT_EQ(calendar["message"], "Trakt calendar loaded.");
    EXPECT_EQ(calendar["data"][0]["title"], "S");

    // Two calendar calls at once with an expired token spend the refresh
    // token once, and both load.
    write_settings(linked({{"traktTokenCreatedAt", 1000}}));
    primary.route("POST /oauth/token", [](const httplib::Request&, httplib::Response& res) {
        // Holds the first refresh open for 300 ms, so that the second call arrives while it is
        // still running.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        reply_json(res, token_reply("access-2"));
    });
    primary.route_json("GET /users/settings", account("alice"));
    // The requests are counted as a difference, so the check covers just the two parallel calls.
    size_t before = primary.server.requests_to("/oauth/token").size();
    auto both = invoke_parallel(
        {R"(["a", "get_trakt_calendar", {"payload": {}}])", R"(["b", "get_trakt_calendar", {"payload": {}}])"});
    ASSERT_EQ(both.size(), 2u);
    for (const auto& answer : both) EXPECT_EQ(answer["resolved"]["message"], "Trakt calendar loaded.") << answer;
    EXPECT_EQ(primary.server.requests_to("/oauth/token").size() - before, 1u);
}

}  // namespace
}  // namespace tavrin::test
