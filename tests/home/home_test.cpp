/*
 * Checks the home page command against a scripted media server and a scripted TMDB: what the page
 * holds, which source each part falls back to, which steps run side by side, and when the page is
 * a failure instead. SetUp stores one logged-in server with six views and a few dated films, and
 * each test overrides only the replies it is about. Most tests go through home(), which insists on
 * success, while those that expect a failure call the command directly. Time limits are scaled
 * through a process-wide setting, so a test that changes it must do so before it asks for the
 * page.
 */
#include "emby/home.h"

#include <thread>

#include "home_fixture.h"

namespace tavrin::test {
namespace {

using namespace emby_items;

// The date decides the order within rows and in the latest list.
Json created(Json item, const std::string& date) {
    item["DateCreated"] = date;
    return item;
}

class HomePageTest : public HomeTest {
protected:
    void SetUp() override {
        store(a.logged_in_settings("server-a"));
        // Six views but only four rows: lib5 and lib6 lie past the limit and appear among the
        // categories alone. m5 below is the newest film and sits in lib5, so it would lead the
        // latest list if that library were ever asked.
        a.set_views({view("lib1", "Films"), view("lib2", "Shows", "tvshows"), view("lib3", "Kids"),
                     view("lib4", "Docs"), view("lib5", "Music", "music"), view("lib6", "Photos", "photos")});
        a.add_items({created(movie("m1", "Old", 2019, {{"ParentId", "lib1"}}), "2023-01-01T00:00:00Z"),
                     created(movie("dup", "Shared", 2020, {{"ParentId", "lib1"}}), "2024-02-01T00:00:00Z"),
                     created(movie("m4", "Newest", 2021, {{"ParentId", "lib4"}}), "2025-01-01T00:00:00Z"),
                     created(movie("m5", "Unseen row", 2021, {{"ParentId", "lib5"}}), "2025-06-01T00:00:00Z")});
        // Puts the film in a second library besides its parent lib1, so two rows return it and the
        // latest list has a repeat to remove.
        a.add_child("lib4", "dup");
    }

    // For tests that expect a page. A failed answer has no data, so those tests look at the raw
    // answer.
    Json home() {
        Json answer = call("get_emby_home");
        EXPECT_EQ(answer["ok"], true) << answer.dump();
        EXPECT_EQ(answer["message"], "Emby home loaded.");
        return answer["data"];
    }

    // The carousel source query answers these items.
    void serve_carousel_source(const Json& items) {
        // The limit in the query tells the carousel request from the row and resume requests on
        // the same path.
        a.on("GET", "/Users/user-1/Items", {"Limit=240"}, Reply::json(Json{{"Items", items}}));
    }
};

TEST_F(HomePageTest, SixViewsFourRowsWithASlowAndAFailingRow) {
    // This reply stays held until the page is done, so the row can only end by its time limit.
    a.on("GET", "/Users/user-1/Items", {"ParentId=lib2"},
         Reply::json(Json{{"Items", Json::array()}}).with_gate(hold.gate()));
    a.on("GET", "/Users/user-1/Items", {"ParentId=lib3"}, Reply::text(500, "row broke"));
    serve_carousel_source(Json::array({movie("c1", "Carousel only", 2022)}));
    // Has no parent library, so it is in no row and therefore not in the latest list either. Its
    // playback position alone brings it into continue watching.
    a.add_item(created(movie("r1", "Resumed", 2018, {{"UserData", {{"PlaybackPositionTicks", 100}}}}), "2000-01-01"));
    serve_tmdb(2, 1);

    Json page = home();
    // Comes after the answer, which shows that the page did not need the held reply.
    hold.release();

    // Six lists, the hero and the TMDB status text.
    EXPECT_EQ(page.size(), 8u);
    EXPECT_EQ(ids_of(page["categories"]), (std::vector<std::string>{"lib1", "lib2", "lib3", "lib4", "lib5", "lib6"}));
    EXPECT_EQ(page["categories"][1]["type"], "tvshows");
    ASSERT_EQ(page["rows"].size(), 4u);
    EXPECT_EQ(ids_of(page["rows"]), (std::vector<std::string>{"lib1", "lib2", "lib3", "lib4"}));
    EXPECT_EQ(page["rows"][0]["title"], "Films >");
    // Newest first: dup is dated 2024 and m1 2023.
    EXPECT_EQ(ids_of(page["rows"][0]["items"]), (std::vector<std::string>{"dup", "m1"}));
    // The slow row and the failing row both stay on the page, empty, so the rows still line up
    // with the categories. The log tells the two cases apart.
    EXPECT_EQ(page["rows"][1]["items"], Json::array());
    EXPECT_EQ(page["rows"][2]["items"], Json::array());
    EXPECT_EQ(ids_of(page["rows"][3]["items"]), (std::vector<std::string>{"m4", "dup"}));
    EXPECT_EQ(log_lines_containing("[WARN] Home row timed out: id=lib2 title=Shows >"), 1u);
    EXPECT_EQ(log_lines_containing("[WARN] Home row failed: id=lib3 title=Kids > error=HTTP 500 row broke"), 1u);
    // One views request, four rows, one carousel source and two resume lists make 8. The wait is
    // for requests that may reach the record late.
    ASSERT_TRUE(a.wait_for_requests(8));  // views, rows, carousel source, both resume lists
    // Four rows, the carousel source and the resumable query share this path. The views and the
    // resume list have paths of their own.
    EXPECT_EQ(a.requests_to("/Users/user-1/Items").size(), 6u);

    // Newest first, the shared title once; the fifth library is never asked.
    EXPECT_EQ(ids_of(page["latest"]), (std::vector<std::string>{"m4", "dup", "m1"}));
    // The source query returned something, so the latest items are not used.
    EXPECT_EQ(ids_of(page["carousel"]), std::vector<std::string>{"c1"});
    EXPECT_EQ(page["hero"], page["carousel"][0]);
    EXPECT_EQ(ids_of(page["continueWatching"]), std::vector<std::string>{"r1"});
    EXPECT_FALSE(page["continueWatching"][0].contains("sourceServerId"));
    // Films come before shows, and the kind is part of the id, as film 1 and show 1 would
    // otherwise clash.
    EXPECT_EQ(ids_of(page["trends"]), (std::vector<std::string>{"tmdb-movie-1", "tmdb-movie-2", "tmdb-tv-1"}));
    // This is the text for the default key without a user key, and it is shown even though trends
    // were loaded.
    EXPECT_EQ(page["tmdbStatus"], "TMDB disabled, using Emby recent items.");
}

// The WARN lines of the log with their time stamp cut off, each cut to its
// first `width` characters.
std::vector<std::string> warnings(const std::vector<std::string>& lines, size_t width) {
    std::vector<std::string> out;
    for (const std::string& line : lines) {
        size_t at = line.find("[WARN] ");
        if (at != std::string::npos) out.push_back(line.substr(at, width));
    }
    return out;
}

// The views reply is held until the carousel source, both continue-watching
// lists and both TMDB trends have been asked: those steps need only the
// settings and no longer wait for the views and rows. Their log lines are
// still written after the rows', in the old step order.
TEST_F(HomePageTest, StepsThatNeedOnlyTheSettingsRunBesideTheViews) {
    scale_home_time_limits_for_testing(1.0);  // the views may be held for seconds
    // If one of the five requests waited for the views, neither could go on. The gate then gives
    // up after 5 s, the page is still built, and met() reports the miss.
    Rendezvous early;
    a.on("GET", "/Users/user-1/Views",
         Reply::json(Json{{"Items", {view("lib1", "Films"), view("lib3", "Kids")}}}).with_gate(early.gate(5)));
    // Fails on purpose: it leaves a log line whose place can be checked, and makes the carousel
    // fall back to the latest items.
    a.on("GET", "/Users/user-1/Items", {"Limit=240"}, early.arrive(Reply::text(500, "no source")));
    a.on("GET", "/Users/user-1/Items/Resume", early.arrive(Reply::text(500, "no resume")));
    a.on("GET", "/Users/user-1/Items", {"Filters=IsResumable"},
         early.arrive(Reply::json(
             Json{{"Items", {movie("r1", "Resumed", 2018, {{"UserData", {{"PlaybackPositionTicks", 100}}}})}}})));
    // Not counted as early, because a row cannot be asked before the views name its library.
    a.on("GET", "/Users/user-1/Items", {"ParentId=lib3"}, Reply::text(500, "row broke"));
    tmdb.on("GET", "/trending/movie/day", early.arrive(Reply::text(500, "no trend")));
    tmdb.on("GET", "/trending/tv/day",
            early.arrive(Reply::json(Json{{"results", {Json{{"id", 7}, {"name", "Show"}}}}})));
    // Asked only after the daily film list has failed, so it cannot be one of the five.
    tmdb.on("GET", "/movie/popular", Reply::json(Json{{"results", {Json{{"id", 3}, {"title", "Popular"}}}}}));

    Json page = home();
    EXPECT_TRUE(early.met()) << early.arrived() << " of 5 early requests came before the views were answered";

    EXPECT_EQ(ids_of(page["categories"]), (std::vector<std::string>{"lib1", "lib3"}));
    EXPECT_EQ(ids_of(page["rows"][0]["items"]), (std::vector<std::string>{"dup", "m1"}));
    EXPECT_EQ(page["rows"][1]["items"], Json::array());
    EXPECT_EQ(ids_of(page["latest"]), (std::vector<std::string>{"dup", "m1"}));
    EXPECT_EQ(ids_of(page["carousel"]), (std::vector<std::string>{"dup", "m1"}));  // from latest
    // The resume list failed, so this entry comes from the resumable query alone.
    EXPECT_EQ(ids_of(page["continueWatching"]), std::vector<std::string>{"r1"});
    // Each kind falls back by itself: film 3 is from the popular list, show 7 still from the daily
    // trends.
    EXPECT_EQ(ids_of(page["trends"]), (std::vector<std::string>{"tmdb-movie-3", "tmdb-tv-7"}));

    // The rows still wait for the views.
    auto views = a.requests_to("/Users/user-1/Views");
    ASSERT_EQ(views.size(), 1u);
    for (const auto& r : a.requests_to("/Users/user-1/Items"))
        if (r.query.find("ParentId=") != std::string::npos) {
            // Compares the moment a row request came in with the moment the views reply went out.
            EXPECT_GE(r.received, views[0].replied) << r.target;
        }

    // A width of 59 ends two letters into the query or the next path part, just enough to tell the
    // row (?Pa), the carousel source (?Re) and the resume list (/Re) apart. Requests ran side by
    // side, so this order shows that the lines were held and written step by step.
    EXPECT_EQ(warnings(log_lines(), 59), (std::vector<std::string>{
                                             "[WARN] Emby request failed: HTTP 500 /Users/user-1/Items?Pa",
                                             "[WARN] Home row failed: id=lib3 title=Kids > error=HTTP 500",
                                             "[WARN] Emby request failed: HTTP 500 /Users/user-1/Items?Re",
                                             "[WARN] Emby request failed: HTTP 500 /Users/user-1/Items/Re",
                                             "[WARN] TMDB daily movie trend failed, fallback to popular: ",
                                         }));
}

// A server that cannot be reached fails the page; what the steps started
// beside the views found and logged is dropped with them.
TEST_F(HomePageTest, AnUnreachableServerLogsOnlyTheFailure) {
    // Only the address is changed. The profile is still logged in, so the command gets as far as
    // trying to connect.
    Json unreachable = a.logged_in_settings("server-a");
    unreachable["servers"][0]["lines"][0]["url"] = dead_url();
    store(unreachable);
    EXPECT_EQ(call("get_emby_home")["ok"], false);
    // Once the trend step asks for popular films it has logged that the
    // trending ones failed, had its lines not been held.
    for (int i = 0; i < 1000 && tmdb.requests_to("/movie/popular").empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Makes sure the loop ended because the request came and not because its 5 s ran out.
    // Otherwise the log check below could pass merely by being early.
    ASSERT_FALSE(tmdb.requests_to("/movie/popular").empty());
    EXPECT_EQ(warnings(log_lines(), 59),
              std::vector<std::string>{"[WARN] Emby home failed: Emby server could not be reached: "});
}

TEST_F(HomePageTest, CarouselFallsBackToTheNewestRowItems) {
    // An empty source counts as no source, just as a failed one does.
    serve_carousel_source(Json::array());
    Json page = home();
    // Three eligible items are fewer than five: no shuffle, newest first.
    EXPECT_EQ(ids_of(page["carousel"]), (std::vector<std::string>{"m4", "dup", "m1"}));
    // The hero is the first carousel entry, whichever source the carousel came from.
    EXPECT_EQ(page["hero"]["id"], "m4");
}

TEST_F(HomePageTest, AServerWithoutViewsStillGetsAPage) {
    // A 503 is still an answer, so the server counts as reached and the page is built without
    // libraries.
    a.on("GET", "/Users/user-1/Views", Reply::text(503, "busy"));
    serve_carousel_source(Json::array());
    sandbox.set_env("TAVRIN_TMDB_DEFAULT_KEY", "");

    Json page = home();
    // Without views there are no rows, without rows no latest items, and the carousel and trends
    // that fall back to those are empty too.
    for (const char* key : {"categories", "rows", "latest", "carousel", "trends", "continueWatching"})
        EXPECT_EQ(page[key], Json::array()) << key;
    // With nothing in the carousel the hero is null, not an empty object.
    EXPECT_TRUE(page["hero"].is_null());
    EXPECT_EQ(page["tmdbStatus"], "TMDB unavailable, using Emby recent items: TMDB API key is empty");
}

TEST_F(HomePageTest, AServerThatCannotBeReachedIsAFailureThatSaysWhy) {
    Json unreachable = a.logged_in_settings("server-a");
    unreachable["servers"][0]["lines"][0]["url"] = dead_url();
    store(unreachable);
    // The whole answer is compared, so a failure carries no data and its message names the cause.
    EXPECT_EQ(call("get_emby_home"),
              Json({{"ok", false}, {"message", "Emby server could not be reached: could not connect to the server"}}));

    // A server that answers, even with an error status, still gets a page.
    store(a.logged_in_settings("server-a"));
    // The opposite case: the server is reachable again and answers with an error, which leaves the
    // categories empty but does not fail the page.
    a.on("GET", "/Users/user-1/Views", Reply::text(500, "broken"));
    serve_carousel_source(Json::array());
    EXPECT_EQ(home()["categories"], Json::array());
}

// The views come, then the server stops answering: nothing of the page
// can be had, and the page is told so rather than handed an empty home it
// would take for a server without titles.
TEST_F(HomePageTest, AServerThatStopsAnsweringAfterItsViewsIsAFailureThatSaysWhy) {
    scale_home_time_limits_for_testing(0.05);  // the stall rule gives up after 1.5 s
    // Only the views get through. Other replies wait on the gate, so the connection succeeds but
    // no content follows.
    a.before_every_reply([gate = hold.gate()](const RecordedRequest& request) {
        if (request.path != "/Users/user-1/Views") gate();
    });
    Json answer = call("get_emby_home");
    // Lets the held replies go before the checks, so the fake server is not kept waiting by this
    // test.
    hold.release();
    // Goes back to the scale the fixture set, since the value is not tied to this test.
    scale_home_time_limits_for_testing(0.25);
    EXPECT_EQ(answer["ok"], false) << answer.dump();
    // Searching backwards from position 0 can match only at the start, so this means "begins
    // with". The detail after the colon is left open.
    EXPECT_EQ(answer.value("message", "").rfind("Emby server stopped answering: ", 0), 0u) << answer.dump();
    EXPECT_EQ(log_lines_containing("[WARN] Emby home failed: Emby server stopped answering: "), 1u);
}

TEST_F(HomePageTest, TrendListAndStatusText) {
    // Full answers both daily lists, Empty answers them with no results, and MovieDown fails the
    // daily and the popular films while shows still work.
    enum class Tmdb { Full, Empty, MovieDown };
    struct Row {
        const char* name;
        const char* user_key;
        const char* default_key;
        Tmdb tmdb;
        const char* status;
        size_t trends;  // 0: the fallback list
    } rows[] = {
        {"default key, no user key", "", kDefaultKey, Tmdb::Full, "TMDB disabled, using Emby recent items.", 40},
        {"user key", kUserKey, "", Tmdb::Full, "TMDB loaded 40 trend items.", 40},
        {"user key, nothing trending", kUserKey, kDefaultKey, Tmdb::Empty, "TMDB loaded 0 trend items.", 0},
        {"no key at all", "", "", Tmdb::Full, "TMDB unavailable, using Emby recent items: TMDB API key is empty", 0},
        {"movies down", kUserKey, kDefaultKey, Tmdb::MovieDown,
         "TMDB unavailable, using Emby recent items: TMDB popular movie failed", 0},
    };
    // Keeps the carousel the same in each round, so only the trends and the status vary.
    serve_carousel_source(Json::array());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh fake per round, so neither scripted replies nor recorded requests carry over.
        // The address in the environment has to follow it.
        FakeEmby trends;
        sandbox.set_env("TAVRIN_TMDB_API_ROOT", trends.url());
        sandbox.set_env("TAVRIN_TMDB_DEFAULT_KEY", row.default_key);
        // Only the key is patched, and the server stored in SetUp stays active.
        store(Json{{"tmdbApiKey", row.user_key}});
        Json many = Json::array(), none = Json{{"results", Json::array()}};
        // More than the page takes: 25 films and 25 shows are cut to 20 each, which gives the 40
        // in the table.
        for (int i = 1; i <= 25; ++i) many.push_back(Json{{"id", i}, {"title", "t"}});
        Json full{{"results", many}};
        trends.on("GET", "/trending/movie/day", Reply::json(row.tmdb == Tmdb::Empty ? none : full));
        trends.on("GET", "/trending/tv/day", Reply::json(row.tmdb == Tmdb::Empty ? none : full));
        // These replies take over from the daily film list set just above.
        if (row.tmdb == Tmdb::MovieDown) {
            trends.on("GET", "/trending/movie/day", Reply::text(500, "down"));
            trends.on("GET", "/movie/popular", Reply::text(500, "down"));
        }

        Json page = home();
        EXPECT_EQ(page["tmdbStatus"], row.status);
        if (row.trends) {
            ASSERT_EQ(page["trends"].size(), row.trends);
            // Index 19 is the last of the 20 films and index 20 the first show.
            EXPECT_EQ(page["trends"][19]["id"], "tmdb-movie-20");
            EXPECT_EQ(page["trends"][20]["id"], "tmdb-tv-1");
        } else {
            // An empty trend list and a failed one end alike, with the latest items in place of
            // trends. Only the status text differs.
            EXPECT_EQ(page["trends"], page["latest"]);
        }
        // Shows have their daily list here, so popular shows are not asked. The lost films alone
        // turn the whole trend list into the fallback, even though shows were on offer.
        if (row.tmdb == Tmdb::MovieDown) {
            EXPECT_TRUE(trends.requests_to("/tv/popular").empty());
        }
    }
}

TEST_F(HomePageTest, NoActiveServerIsAFailure) {
    // The server itself stays in the settings. Clearing the active id is enough for the command to
    // refuse.
    store(Json{{"activeServerId", ""}});
    EXPECT_EQ(failure_message(call("get_emby_home")), "Emby is not logged in.");
}

}  // namespace
}  // namespace tavrin::test
