/*
 * Tests the Trakt calendar from its parts up to the whole call. The first tests cover the start
 * day, the choice of a picture and the flattening of one item. The rest run get_trakt_calendar
 * against a primary and a backup Trakt server and a small TMDB server. Those tests share the
 * stored settings: they hold the tokens the call sends, and a refresh writes new ones back. The
 * request counts show when a token is refreshed, how often, and when TMDB is asked at all.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <cstdlib>
#include <ctime>
#include <future>
#include <sstream>
#include <thread>
#include <vector>

#include "services/trakt_calendar.h"
#include "trakt_fixture.h"

namespace tavrin::test {
namespace {

// Takes the year and month as people write them, while tm counts years from 1900 and months from
// 0: 2024 and 3 become 124 and 2. timegm reads the fields as UTC, so the result does not depend on
// the zone of the machine.
std::time_t utc(int year, int month, int day, int hour, int minute) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    return timegm(&t);
}

// The start days for these moments, worked out in a child process under the
// time zone tz: localtime reads TZ from the real environment, which a test
// may only change in a process of its own (no other thread there).
std::vector<std::string> start_dates_in_zone(const std::string& tz, const std::vector<std::time_t>& moments) {
    Sandbox sandbox;
    sandbox.set_env("TZ", tz);
    // The child hands back only text, so the dates travel as one line each. tzset comes first so
    // that the C library takes up the new TZ before any date is worked out.
    std::string text = output_of_child([&] {
        ::tzset();
        std::string out;
        for (std::time_t moment : moments) out += calendar_start_date(moment) + "\n";
        return out;
    });
    std::vector<std::string> dates;
    std::istringstream lines(text);
    // The lines are read in the order they were written, so dates[i] belongs to moments[i].
    for (std::string line; std::getline(lines, line);) dates.push_back(line);
    return dates;
}

// The days are counted on the calendar, not as 7 * 24 hours, which would miss by a day near a
// clock change. The last row also crosses a leap day: seven days before 1 March 2024 is 23
// February, where a common year would give the 22nd.
TEST(TraktCalendarStart, IsSevenCalendarDaysBackInLocalTime) {
    struct Row {
        const char* name;
        std::time_t now;
        const char* expected;
    } rows[] = {
        {"10 March, early", utc(2024, 3, 10, 5, 30), "2024-03-03"},  // 00:30 EST
        {"10 March, late", utc(2024, 3, 11, 3, 30), "2024-03-03"},   // 23:30 EDT
        // 00:30 EDT on 17 March: a week of seconds back is 23:30 EST on the 9th.
        {"just after a spring change", utc(2024, 3, 17, 4, 30), "2024-03-10"},
        // 23:30 EST on 9 November: a week of seconds back is 00:30 EDT on the 3rd.
        {"just after an autumn change", utc(2024, 11, 10, 4, 30), "2024-11-02"},
        {"across a month", utc(2024, 3, 1, 17, 0), "2024-02-23"},
    };
    // The whole table goes through one child process. In the zone string below, M3.2.0 is the
    // second Sunday of March and M11.1.0 the first Sunday of November, which in 2024 are 10 March
    // and 3 November.
    std::vector<std::time_t> moments;
    for (const auto& row : rows) moments.push_back(row.now);
    // New York's rules spelled out, so no time-zone database is needed.
    auto dates = start_dates_in_zone("EST5EDT,M3.2.0,M11.1.0", moments);
    // Must stop the test on a mismatch, because the loop uses the index of a date to reach into
    // rows.
    ASSERT_EQ(dates.size(), moments.size());
    for (size_t i = 0; i < dates.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(dates[i], rows[i].expected);
    }
}

TEST(TraktCalendarImage, NormalisesAddressesAndPicksTheFirstUsable) {
    struct Row {
        const char* text;
        const char* expected;
    } addresses[] = {
        {"  ", ""},
        {"http://a/b.jpg", "http://a/b.jpg"},
        {"//cdn/x.jpg", "https://cdn/x.jpg"},
        {"walter-r2.trakt.tv/images/p.jpg", "https://walter-r2.trakt.tv/images/p.jpg"},
        {"///x", "https:///x"},
        {"/x", "https://x"},
        {"/", "https://"},
    };
    for (const auto& row : addresses) EXPECT_EQ(normalize_image_url(row.text), row.expected) << row.text;

    // Nothing under the episode is usable: an empty list, then a blank, a number and an object
    // with an empty url. The show's fanart is a number, so the search has to go on to its poster,
    // where the address sits in an object inside a list.
    Json item = {
        {"episode", {{"images", {{"screenshot", Json::array()}, {"fanart", Json::array({" ", 4, {{"url", ""}}})}}}}},
        {"show", {{"images", {{"fanart", 7}, {"poster", Json::array({{{"url", "media.trakt.tv/p.jpg"}}})}}}}}};
    EXPECT_EQ(calendar_trakt_image(item), "https://media.trakt.tv/p.jpg");
    // A picture may also be plain text instead of a list. It is trimmed before the address is
    // completed.
    EXPECT_EQ(calendar_trakt_image(Json{{"show", {{"images", {{"thumb", " //t.jpg "}}}}}}), "https://t.jpg");
    EXPECT_EQ(calendar_trakt_image(Json::object()), "");
}

TEST(TraktCalendarEntry, FlattensOneItem) {
    Sandbox sandbox;
    Json item = {
        {"first_aired", "2024-03-12T01:00:00.000Z"},
        {"episode", {{"season", 2}, {"number", 5}, {"title", "Ep"}, {"ids", {{"trakt", 123456}, {"tmdb", 77}}}}},
        {"show", {{"title", "Show"}, {"ids", {{"tmdb", "1399"}}}, {"images", {{"poster", "p.jpg"}}}}}};
    // The Trakt id becomes text, while the TMDB ids keep the type they came with: "1399" stays
    // text and 77 stays a number.
    EXPECT_EQ(calendar_entry(item, 3, Json::object()), Json({{"id", "123456"},
                                                             {"title", "Show"},
                                                             {"episodeTitle", "Ep"},
                                                             {"seasonNumber", 2},
                                                             {"episodeNumber", 5},
                                                             {"airDate", "2024-03-12T01:00:00.000Z"},
                                                             {"poster", "https://p.jpg"},
                                                             {"showTmdbId", "1399"},
                                                             {"episodeTmdbId", 77}}));
    // A fractional Trakt id is not used, so the id falls back to the second argument, 5. A season
    // given as text counts as 0 and is not converted.
    Json bare = calendar_entry(Json{{"episode", {{"ids", {{"trakt", 1.5}}}, {"season", "2"}}}}, 5, Json::object());
    EXPECT_EQ(bare["id"], "5");
    EXPECT_EQ(bare["seasonNumber"], 0);
    EXPECT_EQ(bare["showTmdbId"], nullptr);
    EXPECT_EQ(bare["poster"], "");
}

class TraktCalendarTest : public TraktTest {
protected:
    TraktCalendarTest() {
        // Knows two pictures only: the backdrop of show 1399 and the still of its season 1,
        // episode 2. Any other path is a 404.
        tmdb.get(R"(/3/.*)", [this](const httplib::Request& req, httplib::Response& res) {
            if (req.path == "/3/tv/1399/images")
                return reply_json(res, {{"backdrops", Json::array({{{"file_path", "/show.jpg"}}})}});
            if (req.path == "/3/tv/1399/season/1/episode/2/images")
                return reply_json(res, {{"stills", Json::array({{{"file_path", "/still.jpg"}}})}});
            res.status = 404;
        });
        tmdb.start();
        sandbox.set_env("TAVRIN_TMDB_API_ROOT", tmdb.url() + "/3");
    }

    // show_tmdb is Json so that a test can pass text, a number, 0 or null. The item has no images
    // of its own, so a poster in the answer can only come from TMDB.
    static Json episode(int trakt, Json show_tmdb, int season, int number) {
        return {{"episode", {{"season", season}, {"number", number}, {"ids", {{"trakt", trakt}}}}},
                {"show", {{"title", "S"}, {"ids", {{"tmdb", show_tmdb}}}}}};
    }

    RecordingServer tmdb;
};

TEST_F(TraktCalendarTest, RequiresALinkedAccount) {
    // traktEnabled alone does not make a linked account. Without an access token the call ends
    // before Trakt is asked.
    write_settings({{"traktEnabled", true}, {"traktAccessToken", ""}});
    EXPECT_EQ(call("get_trakt_calendar"), Json({{"ok", false}, {"message", "Trakt is not linked."}}));
    EXPECT_TRUE(primary.server.requests().empty());
}

TEST_F(TraktCalendarTest, MapsUpToNinetySixItemsWithTmdbPicturesForAUserKey) {
    write_settings(linked({{"tmdbApiKey", "user-key"}, {"traktExpiresIn", 0}}));
    Json items = Json::array();
    items.push_back(episode(1, "1399", 0, 3));  // no still for season 0: show backdrop
    items.push_back(episode(2, 1399, 1, 2));    // the episode still
    items.push_back(episode(3, 0, 1, 2));       // no TMDB show: no picture
    // With the three above this makes 120 items, more than are kept. The item at index i has the
    // id 100 + i, so the last one kept, at index 95, is "195".
    for (int i = 3; i < 120; ++i) items.push_back(episode(100 + i, nullptr, 1, 1));
    primary.route_json("GET /calendars", items);

    Json answer = call("get_trakt_calendar");
    ASSERT_EQ(answer["ok"], true) << answer;
    EXPECT_EQ(answer["message"], "Trakt calendar loaded.");
    ASSERT_EQ(answer["data"].size(), 96u);
    EXPECT_EQ(answer["data"][0]["poster"], "https://img.test/t/p/w780/show.jpg");
    EXPECT_EQ(answer["data"][1]["poster"], "https://img.test/t/p/w780/still.jpg");
    EXPECT_EQ(answer["data"][2]["poster"], "");
    EXPECT_EQ(answer["data"][95]["id"], "195");

    auto calendar = primary.server.requests().at(0);
    EXPECT_EQ(calendar.target,
              "/calendars/my/shows/" + calendar_start_date(std::time(nullptr)) + "/45?extended=full,images");
    EXPECT_EQ(calendar.header("Authorization"), "Bearer access-1");
    ASSERT_EQ(tmdb.requests_to("/3/tv/1399/images").size(), 1u);
    EXPECT_EQ(tmdb.requests_to("/3/tv/1399/images")[0].param("api_key"), "user-key");
    // Two requests serve all 96 items. The first item asks for the show's images, the second finds
    // its still and needs no show backdrop, and items without a TMDB show ask nothing.
    EXPECT_EQ(tmdb.requests().size(), 2u);

    // The built-in TMDB key does not pay for calendar pictures.
    sandbox.set_env("TAVRIN_TMDB_DEFAULT_KEY", "0123456789abcdef0123456789abcdef");
    write_settings(linked({{"tmdbApiKey", " "}, {"traktExpiresIn", 0}}));
    // The blank user key counts as none, and the request count below must stay at 2 even though a
    // built-in key is now set.
    EXPECT_EQ(call("get_trakt_calendar")["data"][0]["poster"], "");
    EXPECT_EQ(tmdb.requests().size(), 2u);
}

TEST_F(TraktCalendarTest, A401RefreshesOnceAndReadsAgain) {
    write_settings(linked({{"traktExpiresIn", 0}}));
    // Without a lifetime the new token is refreshed only when forced.
    primary.route_json("POST /oauth/token", {{"access_token", "access-2"}, {"refresh_token", "refresh-2"}});
    primary.route_json("GET /users/settings", account("alice"));
    // Answers by token, so the call can only succeed if its second read carries the refreshed one.
    auto by_token = [](const httplib::Request& req, httplib::Response& res) {
        if (req.get_header_value("Authorization") == "Bearer access-2")
            return reply_json(res, Json::array({{{"show", {{"title", "Fresh"}}}}}));
        res.status = 401;
    };
    primary.route("GET /calendars", by_token);
    // The backup refuses the old token in the same way, so the outcome does not depend on which
    // host is asked.
    backup.route("GET /calendars", by_token);

    Json answer = call("get_trakt_calendar");
    ASSERT_EQ(answer["ok"], true) << answer;
    EXPECT_EQ(answer["data"][0]["title"], "Fresh");
    EXPECT_EQ(primary.server.requests_to("/oauth/token").size(), 1u);
    EXPECT_EQ(stored_settings()["traktAccessToken"], "access-2");

    // Refused again after the refresh: no third attempt.
    primary.route("GET /calendars", [](const httplib::Request&, httplib::Response& res) { res.status = 401; });
    backup.route("GET /calendars", [](const httplib::Request&, httplib::Response& res) { res.status = 401; });
    Json refused = call("get_trakt_calendar");
    // rfind with position 0 tests for a prefix. Only the start is compared because the rest of the
    // path holds today's date.
    EXPECT_EQ(
        refused["message"].get<std::string>().rfind("Trakt calendar failed: Trakt HTTP 401 on /calendars/my/shows/", 0),
        0u);
    // Counted from the start of the test: one refresh from the first call and one from this,
    // although the new token was refused as well.
    EXPECT_EQ(primary.server.requests_to("/oauth/token").size(), 2u);

    // A refused refresh ends it.
    primary.route_json("POST /oauth/token", {{"error", "invalid_grant"}}, 401);
    // Both hosts have to refuse, since the refresh also tries the backup. The message then names
    // both failures.
    backup.route_json("POST /oauth/token", {{"error", "invalid_grant"}}, 401);
    Json no_refresh = call("get_trakt_calendar");
    EXPECT_EQ(no_refresh["message"],
              "Trakt refresh failed: Trakt token HTTP 401: {\"error\":\"invalid_grant\"}; backup host failed: "
              "Trakt token HTTP 401: {\"error\":\"invalid_grant\"}");
}

TEST_F(TraktCalendarTest, ConcurrentCallsSpendTheRefreshTokenOnce) {
    // The token endpoint rotates: each refresh token works once.
    struct Account {
        // Guards generation, as the server may handle several token requests at once.
        std::mutex mutex;
        int generation = 1;
    };
    // The two ways into a refresh. The expired token ended at 1000 + 7776000 = 7777000 in Unix
    // seconds, early in 1970, so it is renewed before the calendar is read. The other has no known
    // lifetime and is renewed only after a 401.
    struct Case {
        const char* name;
        Json settings;  // an expired token, or one the calendar refuses
    } cases[] = {
        {"expired", linked({{"traktTokenCreatedAt", 1000}, {"traktExpiresIn", 7776000}})},
        {"refused", linked({{"traktExpiresIn", 0}})},
    };
    for (const auto& c : cases) {
        write_settings(c.settings);
        // Each case starts again at generation 1. The handler shares ownership because its route
        // stays registered after this pass of the loop has ended.
        auto account_state = std::make_shared<Account>();
        primary.route("POST /oauth/token", [account_state](const httplib::Request& req, httplib::Response& res) {
            // Wide enough for every caller to reach the refresh meanwhile.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            // Taken after the sleep, so that competing refreshes wait side by side and not one
            // after another.
            std::lock_guard lock(account_state->mutex);
            Json body = Json::parse(req.body);
            std::string expected = "refresh-" + std::to_string(account_state->generation);
            // The first use of refresh-1 moves the generation to 2. A second caller sending
            // refresh-1 is then compared with refresh-2 and refused.
            if (body.value("refresh_token", "") != expected) return reply_json(res, {{"error", "invalid_grant"}}, 401);
            ++account_state->generation;
            std::string next = std::to_string(account_state->generation);
            reply_json(res, {{"access_token", "access-" + next}, {"refresh_token", "refresh-" + next}});
        });
        backup.route_json("POST /oauth/token", {{"error", "invalid_grant"}}, 401);
        primary.route_json("GET /users/settings", account("alice"));
        // Only the token of the one refresh is good.
        auto by_token = [](const httplib::Request& req, httplib::Response& res) {
            // Refuses a later token as well as the old one, so a second refresh that somehow
            // worked would still fail the test.
            if (req.get_header_value("Authorization") != "Bearer access-2") {
                res.status = 401;
                return;
            }
            reply_json(res, Json::array({{{"show", {{"title", "Fresh"}}}}}));
        };
        primary.route("GET /calendars", by_token);
        backup.route("GET /calendars", by_token);
        // The servers keep their requests across both cases, so each case compares the growth of
        // the count and not its total.
        size_t primary_before = primary.server.requests_to("/oauth/token").size();
        size_t backup_before = backup.server.requests_to("/oauth/token").size();

        std::vector<std::future<Json>> calls;
        // launch::async puts each call on its own thread. The default policy could defer them
        // until get() and run them one by one, with no contest for the token.
        for (int i = 0; i < 4; ++i)
            calls.push_back(std::async(std::launch::async, [this] { return call("get_trakt_calendar"); }));
        for (auto& f : calls) {
            Json answer = f.get();
            EXPECT_EQ(answer["ok"], true) << c.name << " " << answer;
        }
        EXPECT_EQ(primary.server.requests_to("/oauth/token").size() - primary_before, 1u) << c.name;
        EXPECT_EQ(backup.server.requests_to("/oauth/token").size() - backup_before, 0u) << c.name;
        // The settings must hold what the one refresh wrote, with the account still enabled. A
        // caller that came late must not have unlinked it.
        Json stored = stored_settings();
        EXPECT_EQ(stored["traktAccessToken"], "access-2") << c.name;
        EXPECT_EQ(stored["traktEnabled"], true) << c.name;
    }
}

TEST_F(TraktCalendarTest, OtherFailuresAndShapes) {
    write_settings(linked({{"traktExpiresIn", 0}}));
    // A successful reply that is not a list gives an empty calendar.
    primary.route_json("GET /calendars", {{"not", "a list"}});
    EXPECT_EQ(call("get_trakt_calendar")["data"], Json::array());

    primary.route_json("GET /calendars", Json::object(), 500);
    backup.route_json("GET /calendars", Json::object(), 500);
    EXPECT_EQ(
        call("get_trakt_calendar")["message"].get<std::string>().rfind("Trakt calendar failed: Trakt HTTP 500", 0), 0u);
    // Only a 401 leads to a refresh. A server error on both hosts must not spend the refresh
    // token.
    EXPECT_TRUE(primary.server.requests_to("/oauth/token").empty());
}

}  // namespace
}  // namespace tavrin::test
