/*
 * Runs the code that turns TMDB replies into the program's own items against a local server that
 * records what it is asked. The fixture points the API root at that server and answers each path
 * from a table of routes, with 404 for a path no test has filled in. Some tests call the mapping
 * or list functions directly, others go through the dispatch with a JSON payload. They check the
 * answer and then the recorded requests, because which calls are left out matters as much as the
 * data.
 */
#include <gtest/gtest.h>

#include "services/tmdb_enrichment.h"
#include "services_fixture.h"
#include "support/invoke.h"

namespace tavrin::test {
namespace {

const std::string kHex = "0123456789abcdef0123456789abcdef";

TEST(TmdbTrendItem, MapsOneListResult) {
    Json full = {{"id", 603},
                 {"title", " The Matrix "},
                 {"original_title", "The Matrix"},
                 {"release_date", "1999-03-31"},
                 {"vote_average", 8},
                 {"overview", " kept as is "},
                 {"backdrop_path", "/bd.jpg"},
                 {"poster_path", "/p.jpg"}};
    Json expected = {{"id", "tmdb-movie-603"},
                     {"title", "The Matrix"},
                     {"originalTitle", "The Matrix"},
                     {"titleLogo", ""},
                     {"year", 1999},
                     {"rating", ""},
                     {"score", 8.0},
                     {"genres", Json::array()},
                     {"overview", " kept as is "},
                     {"backdrop", "https://img.test/t/p/w1280/bd.jpg"},
                     {"backdrops", Json::array({"https://img.test/t/p/w1280/bd.jpg"})},
                     {"poster", "https://img.test/t/p/w500/p.jpg"},
                     {"mediaType", "movie"},
                     {"tmdbId", "603"},
                     {"canPlay", false}};
    Sandbox sandbox;
    sandbox.set_env("TAVRIN_TMDB_IMAGE_ROOT", "https://img.test");
    EXPECT_EQ(media_from_tmdb_trending(full, "movie"), expected);

    // Each row maps a partial result as a show and checks one field. An unusable id leaves the
    // bare prefix "tmdb-tv-" instead of a rounded number. For the year, "-200" is kept with its
    // sign, while "19" and "20x1-01-01" give 0, not 19 or 20. Even an array in place of an object
    // still yields an item with its mediaType.
    struct Row {
        const char* name;
        Json result;
        std::string key;
        Json value;
    } rows[] = {
        {"fractional id", {{"id", 12.5}}, "id", "tmdb-tv-"},
        {"missing id", Json::object(), "tmdbId", ""},
        {"name for a show", {{"title", " "}, {"name", " Show "}}, "title", "Show"},
        {"original name", {{"original_name", "Orig"}}, "originalTitle", "Orig"},
        {"air date when no release date", {{"release_date", ""}, {"first_air_date", "2019-05-01"}}, "year", 2019},
        {"short date", {{"release_date", "19"}}, "year", 0},
        {"signed year", {{"release_date", "-200"}}, "year", -200},
        {"not a number", {{"release_date", "20x1-01-01"}}, "year", 0},
        {"null backdrop", {{"backdrop_path", nullptr}}, "backdrops", Json::array()},
        {"text score", {{"vote_average", "9"}}, "score", 0.0},
        {"not an object", Json::array({1}), "mediaType", "tv"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(media_from_tmdb_trending(row.result, "tv")[row.key], row.value);
    }
}

class TmdbEnrichmentTest : public ServicesTest {
protected:
    void SetUp() override {
        // One pattern catches the whole API, and the route is looked up when a request arrives, so
        // a test can replace a route while the server is running.
        tmdb.get(R"(/3/.*)", [this](const httplib::Request& req, httplib::Response& res) {
            // The handler runs on a server thread while the test thread may be changing routes.
            // The lock is held through the route's function too, so that function must not call
            // route(), which would wait on the same mutex.
            std::lock_guard lock(mutex);
            auto it = routes.find(req.path);
            if (it == routes.end()) {
                res.status = 404;
                res.set_content("{\"status_message\":\"not found\"}", "application/json");
                return;
            }
            it->second(req, res);
        });
        tmdb.start();
        sandbox.set_env("TAVRIN_TMDB_API_ROOT", tmdb.url() + "/3");
        // With this key in place a test need not store a tmdbApiKey of its own.
        sandbox.set_env("TAVRIN_TMDB_DEFAULT_KEY", kHex);
    }

    void route(const std::string& path, std::function<void(const httplib::Request&, httplib::Response&)> fn) {
        std::lock_guard lock(mutex);
        routes[path] = std::move(fn);
    }
    // The body is captured by copy because the route outlives the argument passed in here.
    void route_json(const std::string& path, Json body) {
        route(path, [body](const httplib::Request&, httplib::Response& res) { reply_json(res, body); });
    }

    // Ids count from 0, so results("m", 25) runs from m0 to m24 and an item's id equals its place
    // in the list.
    static Json results(const std::string& prefix, int count) {
        Json list = Json::array();
        for (int i = 0; i < count; ++i) list.push_back({{"id", i}, {"title", prefix + std::to_string(i)}});
        return {{"results", list}};
    }

    std::mutex mutex;
    // Keyed by the path without the query, so the API key and other parameters play no part in the
    // match.
    std::map<std::string, std::function<void(const httplib::Request&, httplib::Response&)>> routes;
    // Declared last so that it is destroyed first, before the mutex and the routes its handler
    // uses.
    RecordingServer tmdb;
};

TEST_F(TmdbEnrichmentTest, TrendListTakesTwentyOfEachKind) {
    route_json("/3/trending/movie/day", results("m", 25));
    route_json("/3/trending/tv/day", results("t", 3));
    auto items = get_tmdb_trend_items(Json::object());
    ASSERT_TRUE(items.ok()) << items.error().message();
    // Of 25 movies 20 are kept, and the 3 shows follow them: 20 + 3 = 23. Index 19 is therefore
    // the last movie and index 20 the first show.
    ASSERT_EQ(items->size(), 23u);
    EXPECT_EQ((*items)[19]["id"], "tmdb-movie-19");
    EXPECT_EQ((*items)[20]["id"], "tmdb-tv-0");
    EXPECT_EQ((*items)[22]["mediaType"], "tv");
    EXPECT_TRUE(tmdb.requests_to("/3/movie/popular").empty());
}

TEST_F(TmdbEnrichmentTest, TrendListFallsBackToPopularPerKind) {
    route("/3/trending/movie/day", [](const httplib::Request&, httplib::Response& res) {
        res.status = 500;
        res.set_content("busy", "text/plain");
    });
    route_json("/3/movie/popular", results("pop", 2));
    route_json("/3/trending/tv/day", {{"results", Json::array()}});
    auto items = get_tmdb_trend_items(Json::object());
    ASSERT_TRUE(items.ok());
    ASSERT_EQ(items->size(), 2u);
    EXPECT_EQ((*items)[0]["title"], "pop0");
    // A 500 is tried three times in all before the popular list is asked.
    EXPECT_EQ(tmdb.requests_to("/3/trending/movie/day").size(), 3u);
    EXPECT_TRUE(tmdb.requests_to("/3/tv/popular").empty());  // an empty list is a success
    std::string log = log_text();
    EXPECT_NE(log.find("[WARN] TMDB daily movie trend failed, fallback to popular: TMDB HTTP 500: busy\n"),
              std::string::npos);
    EXPECT_EQ(log.find("daily TV"), std::string::npos);

    // When the movie fall-back fails too, the shows are not looked at further.
    route("/3/movie/popular", [](const httplib::Request&, httplib::Response& res) { res.status = 500; });
    // The shows would now need their fall-back as well, so the absence of any /3/tv/popular
    // request below shows that the call stopped at the movies.
    route("/3/trending/tv/day", [](const httplib::Request&, httplib::Response& res) { res.status = 500; });
    auto failed = get_tmdb_trend_items(Json::object());
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message(), "TMDB popular movie failed");
    EXPECT_TRUE(tmdb.requests_to("/3/tv/popular").empty());
}

TEST_F(TmdbEnrichmentTest, EnrichImagesThroughTheDispatch) {
    // No settings have been written yet, and the login check refuses even an empty list.
    auto not_logged_in = invoke("enrich_tmdb_images", R"({"payload":{"items":[]}})");
    EXPECT_EQ(not_logged_in.answer, Json({{"ok", false}, {"message", "Emby is not logged in."}}));

    write_settings(logged_in());
    // The picture with more votes comes second on purpose: the result must be ordered by
    // vote_count, 9 before 1, not by place in the reply.
    route_json("/3/movie/1/images", {{"backdrops", Json::array({{{"file_path", "/low"}, {"vote_count", 1}},
                                                                {{"file_path", "/high"}, {"vote_count", 9}}})}});
    // A picture without a file path is unusable, so item b has to keep its old backdrop.
    route_json("/3/movie/2/images", {{"backdrops", Json::array({{{"file_path", ""}}})}});
    Json items = Json::array({
        {{"id", "a"}, {"mediaType", "movie"}, {"tmdbId", "1"}, {"backdrop", "old"}},
        {{"id", "b"}, {"mediaType", "movie"}, {"tmdbId", "2"}, {"backdrop", "old"}},
        {{"id", "c"}, {"mediaType", "episode"}, {"tmdbId", "1"}},
        {{"id", "d"}, {"mediaType", "movie"}, {"tmdbId", " "}},
        {{"id", "e"}, {"mediaType", "tv"}, {"tmdbId", "404"}},
    });
    auto answer = invoke("enrich_tmdb_images", dump_json(Json{{"payload", {{"items", items}}}})).answer;
    EXPECT_EQ(answer["message"], "TMDB images enriched.");
    // Starting from a copy of the input means that every item and field not changed below must
    // come back as it was, including item e, whose images answer 404.
    Json expected = items;
    expected[0]["backdrops"] = {"https://img.test/t/p/w780/high", "https://img.test/t/p/w780/low"};
    expected[0]["backdrop"] = "https://img.test/t/p/w780/high";
    EXPECT_EQ(answer["data"], expected);
    // The three are items a, b and e. The 404 for e is asked once, unlike a 500, which is
    // repeated.
    EXPECT_EQ(tmdb.requests().size(), 3u);  // no request for the episode or the blank id

    // Items that are not a list count as nothing to do, so the answer is still ok, with an empty
    // list.
    auto skipped = invoke("enrich_tmdb_images", R"({"payload":{"items":"x"}})").answer;
    EXPECT_EQ(skipped, Json({{"ok", true}, {"message", "TMDB image enrichment skipped."}, {"data", Json::array()}}));
}

TEST_F(TmdbEnrichmentTest, TrendAssetsKeepTheFirstTenAndFillLogoAndBackdrops) {
    write_settings(logged_in());  // no tmdbApiKey: the built-in key serves
    route_json("/3/tv/3/images", {{"logos", Json::array({{{"iso_639_1", "zh"}, {"file_path", "/zh.png"}}})},
                                  {"backdrops", Json::array({{{"file_path", "/b.jpg"}}})}});
    Json items = Json::array();
    // Twelve items, two more than are kept. Ids start at 0, so index 3 is the only item with a
    // route and the others meet a 404.
    for (int i = 0; i < 12; ++i)
        items.push_back({{"id", "tmdb-tv-" + std::to_string(i)},
                         {"mediaType", "tv"},
                         {"tmdbId", std::to_string(i)},
                         {"backdrop", "keep"},
                         {"backdrops", Json::array()}});
    auto answer = invoke("enrich_tmdb_trend_assets", dump_json(Json{{"payload", {{"items", items}}}})).answer;
    EXPECT_EQ(answer["message"], "TMDB trend assets enriched.");
    ASSERT_EQ(answer["data"].size(), 10u);
    Json third = answer["data"][3];
    EXPECT_EQ(third["titleLogo"], "https://img.test/t/p/w500/zh.png");
    EXPECT_EQ(third["backdrops"], Json::array({"https://img.test/t/p/w780/b.jpg"}));
    // Unlike enrich_tmdb_images, this call fills the backdrops list but leaves the single backdrop
    // alone.
    EXPECT_EQ(third["backdrop"], "keep");
    EXPECT_EQ(answer["data"][4], items[4]);
    // Ten kept items at two requests each.
    EXPECT_EQ(tmdb.requests().size(), 20u);
    EXPECT_NE(tmdb.requests().at(0).target.find("api_key=" + kHex), std::string::npos);

    sandbox.set_env("TAVRIN_TMDB_DEFAULT_KEY", "");
    auto no_key = invoke("enrich_tmdb_trend_assets", dump_json(Json{{"payload", {{"items", items}}}})).answer;
    EXPECT_EQ(no_key, Json({{"ok", false}, {"message", "TMDB API key is empty"}}));
}

TEST_F(TmdbEnrichmentTest, ArtImagesAnswerTheFirstFiveWithoutRequests) {
    // The number 4 is passed through as it stands: the list is cut to five but its entries are not
    // filtered.
    Json backdrops = Json::array({"1", "2", "3", 4, "5", "6", "7"});
    auto answer =
        invoke("get_art_images", dump_json(Json{{"payload", {{"media", {{"backdrops", backdrops}}}}}})).answer;
    EXPECT_EQ(answer, Json({{"ok", true}, {"message", "Art images loaded."}, {"data", {"1", "2", "3", 4, "5"}}}));
    auto empty = invoke("get_art_images", R"({"payload":{}})").answer;
    EXPECT_EQ(empty["data"], Json::array());
    EXPECT_TRUE(tmdb.requests().empty());
}

TEST_F(TmdbEnrichmentTest, ConnectionCheckUsesTheTypedKeyWithoutSavingIt) {
    // The stored key differs from the typed one, so the recorded requests tell which of them was
    // used.
    write_settings({{"tmdbApiKey", "stored-key"}});
    std::string before = read_file(sandbox.settings_file());
    // The blank title gives way to the trimmed name for the sample. The empty object still counts,
    // which makes movieCount 2.
    route_json("/3/movie/popular", {{"results", Json::array({{{"title", " "}, {"name", " Named "}}, Json::object()})}});
    route_json("/3/tv/popular", {{"results", Json::array()}});

    // The typed text carries spaces and an "api_key=" prefix, and both must be gone by the time
    // the key is sent.
    auto answer =
        invoke("check_tmdb_connection", dump_json(Json{{"payload", {{"apiKey", "  api_key=" + kHex + " "}}}}));
    EXPECT_EQ(answer.answer,
              Json({{"ok", true},
                    {"message", "TMDB connection is available."},
                    {"data", {{"movieCount", 2}, {"movieSample", "Named"}, {"tvCount", 0}, {"tvSample", ""}}}}));
    for (const auto& r : tmdb.requests()) EXPECT_EQ(r.param("api_key"), kHex);
    EXPECT_EQ(read_file(sandbox.settings_file()), before);

    // Without a typed key the stored one is tried; a rejected key fails on
    // the movie list first.
    route("/3/movie/popular", [](const httplib::Request&, httplib::Response& res) {
        res.status = 401;
        res.set_content("{\"status_code\":7}", "application/json");
    });
    // Both lists fail now, with different codes, so the message shows which failure is reported.
    route("/3/tv/popular", [](const httplib::Request&, httplib::Response& res) { res.status = 500; });
    auto rejected = invoke("check_tmdb_connection", R"({"payload":{}})").answer;
    EXPECT_EQ(rejected["message"], "TMDB popular movie failed: TMDB HTTP 401: {\"status_code\":7}");
    // The server keeps the requests of the whole test, so the last one belongs to the second
    // check.
    EXPECT_EQ(tmdb.requests().back().param("api_key"), "stored-key");
}

TEST_F(TmdbEnrichmentTest, AnEchoedRequestKeepsTheKeyOutOfTheErrorText) {
    // The key first, as a JSON value where no "api_key=" marks it.
    auto echo = [](const httplib::Request& req, httplib::Response& res) {
        res.status = 401;
        // The reply repeats the key from each place it may have travelled in: the query, the
        // Authorization header and the raw target.
        res.set_content(dump_json(Json{{"a", req.has_param("api_key") ? req.get_param_value("api_key") : ""},
                                       {"b", req.get_header_value("Authorization")},
                                       {"c", req.target}}),
                        "application/json");
    };
    route("/3/movie/popular", echo);
    route("/3/tv/popular", echo);
    // Three parts joined by dots, the shape of a JSON Web Token, so that a key of another form
    // than plain hex is covered.
    const std::string jwt = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2ln";
    for (const std::string& key : {kHex, jwt}) {
        SCOPED_TRACE(key);
        auto answer = invoke("check_tmdb_connection", dump_json(Json{{"payload", {{"apiKey", key}}}})).answer;
        std::string message = answer.value("message", "");
        // The opening brace must survive, so the reply is still quoted and not dropped as a whole
        // to hide the key.
        EXPECT_EQ(message.rfind("TMDB popular movie failed: TMDB HTTP 401: {", 0), 0u) << message;
        EXPECT_EQ(message.find(key), std::string::npos) << message;
        // A key that was cut short or masked only at its end would pass the check above, so its
        // first 12 characters must be absent too.
        EXPECT_EQ(message.find(key.substr(0, 12)), std::string::npos) << message;
    }
}

}  // namespace
}  // namespace tavrin::test
