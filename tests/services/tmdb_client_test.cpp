/*
 * Checks the TMDB client from the cleaning of a pasted credential to the requests it sends and the
 * errors it reports. The plain tests cover credential cleaning, endpoint splitting and image
 * choice without a server. The fixture points the API root at a recording server through the
 * environment, so its tests can compare exact request targets, including how the credential is
 * sent, which languages are tried and which calls make no request at all.
 */
#include <gtest/gtest.h>

#include "services/tmdb_client.h"
#include "services_fixture.h"

namespace tavrin::test {
namespace {

// A 32-character key, serving both as the built-in default and as a user's setting.
const std::string kHex = "0123456789abcdef0123456789abcdef";

// Cleaning strips quotes and known prefixes, repeatedly if needed, and then picks the form from
// the remaining text. More than 30 characters with two dots, or more than 80 bytes, means a bearer
// token; anything else is an API key. The paired rows at 31 characters and at 80 and 81 bytes pin
// those limits.
TEST(TmdbCredential, CleansPastedShapesAndChoosesTheForm) {
    // At 41 characters with two dots, it meets the bearer rule by its shape alone.
    const std::string jwt = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2ln";
    struct Row {
        const char* name;
        std::string setting;
        TmdbCredentialKind kind;
        std::string key;
    } rows[] = {
        {"empty takes the default", "", TmdbCredentialKind::ApiKey, kHex},
        {"blanks take the default", "   ", TmdbCredentialKind::ApiKey, kHex},
        {"quoted bearer token", "\"Bearer " + jwt + "\"", TmdbCredentialKind::Bearer, jwt},
        {"label before the key", "TMDB API Key: " + kHex, TmdbCredentialKind::ApiKey, kHex},
        {"repeated prefix", "api_key=api_key=" + kHex, TmdbCredentialKind::ApiKey, kHex},
        {"prefixes in order", "apikey=Bearer bearer " + kHex, TmdbCredentialKind::ApiKey, kHex},
        {"prefix case kept", "API_KEY=short", TmdbCredentialKind::ApiKey, "API_KEY=short"},
        {"no qualifying piece keeps inner blanks", "ab cd", TmdbCredentialKind::ApiKey, "ab cd"},
        {"31 chars one dot", std::string(30, 'a') + ".", TmdbCredentialKind::ApiKey, std::string(30, 'a') + "."},
        {"31 chars two dots", std::string(29, 'a') + "..", TmdbCredentialKind::Bearer, std::string(29, 'a') + ".."},
        {"80 bytes", std::string(80, 'a'), TmdbCredentialKind::ApiKey, std::string(80, 'a')},
        {"81 bytes", std::string(81, 'a'), TmdbCredentialKind::Bearer, std::string(81, 'a')},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto credential = clean_tmdb_credential(row.setting, kHex);
        ASSERT_TRUE(credential.ok()) << credential.error().message();
        EXPECT_EQ(credential->key, row.key);
        EXPECT_EQ(credential->kind, row.kind);
    }
    // A setting that becomes empty only after quotes or a prefix are removed is an error and does
    // not take the default, unlike one that was blank from the start.
    for (std::string empty : {"\"\"", "api_key=", "  ''  "}) {
        auto credential = clean_tmdb_credential(empty, kHex);
        ASSERT_FALSE(credential.ok()) << empty;
        EXPECT_EQ(credential.error().message(), "TMDB API key is empty");
    }
    // Without a built-in key a blank setting has nothing to fall back on.
    auto none = clean_tmdb_credential(" ", "");
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().message(), "TMDB API key is empty");
}

// Values stay encoded, so %2C is not turned into a comma. The empty piece between two ampersands
// vanishes, whereas a name with no value is kept with an empty one.
TEST(TmdbEndpoint, SplitsWithoutTrimmingOrDecoding) {
    auto [path, pairs] = tmdb_split_endpoint("/tv/1/images?a=1&&b&c=&d=x%2Cy");
    EXPECT_EQ(path, "/tv/1/images");
    QueryPairs expected{{"a", "1"}, {"b", ""}, {"c", ""}, {"d", "x%2Cy"}};
    EXPECT_EQ(pairs, expected);
    auto [bare, none] = tmdb_split_endpoint("/movie/popular");
    EXPECT_EQ(bare, "/movie/popular");
    EXPECT_TRUE(none.empty());
}

// The language decides first and the path is looked at afterwards: a zh logo with an empty path
// gives an empty result instead of moving on to the English one. If no preferred language is
// present, the first logo in the list wins.
TEST(TmdbImages, LogoPrefersChineseThenNoLanguageThenEnglish) {
    Sandbox sandbox;
    sandbox.set_env("TAVRIN_TMDB_IMAGE_ROOT", "https://img.test");
    auto logos = [](Json list) { return Json{{"logos", std::move(list)}}; };
    // The language is a Json value so that a row can hold null, which counts as no language just
    // as an empty string does.
    auto logo = [](Json lang, std::string path) { return Json{{"iso_639_1", lang}, {"file_path", path}}; };
    struct Row {
        const char* name;
        Json images;
        std::string expected;
    } rows[] = {
        {"zh wins", logos({logo("en", "/en.png"), logo("zh", "/zh.png")}), "https://img.test/t/p/w500/zh.png"},
        {"null before en", logos({logo("en", "/en.png"), logo(nullptr, "/null.png"), logo("ja", "/ja.png")}),
         "https://img.test/t/p/w500/null.png"},
        {"empty language counts as none", logos({logo("en", "/en.png"), logo("", "/none.png")}),
         "https://img.test/t/p/w500/none.png"},
        {"else the first", logos({logo("ja", "/ja.png"), logo("ko", "/ko.png")}), "https://img.test/t/p/w500/ja.png"},
        {"chosen logo without a path", logos({logo("zh", ""), logo("en", "/en.png")}), ""},
        {"no logos", Json{{"logos", "x"}}, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(pick_title_logo(row.images), row.expected);
    }
}

// Sorts by vote count, then by average, and keeps the original order for ties.
TEST(TmdbImages, BackdropsRankByVotesThenAverageAndSkipUnusable) {
    Sandbox sandbox;
    sandbox.set_env("TAVRIN_TMDB_IMAGE_ROOT", "https://img.test");
    auto backdrop = [](Json count, Json average, Json path) {
        return Json{{"vote_count", count}, {"vote_average", average}, {"file_path", path}};
    };
    Json images = {{"backdrops", Json::array({
                                     backdrop(10, 5.0, "/a"),
                                     backdrop(10, 7.5, "/b"),
                                     backdrop(12, 1, "/c"),
                                     backdrop(99, 9, nullptr),    // no usable path: no place used
                                     backdrop(10.5, 9, "/frac"),  // a fractional count counts as 0
                                     backdrop(0, 0, "/d"),
                                     backdrop(nullptr, "x", "/e"),
                                     backdrop(0, 0, "  "),
                                     backdrop(0, 0, "/f"),
                                 })}};
    std::vector<std::string> expected;
    // /c leads with 12 votes; /b precedes /a because both have 10 and 7.5 beats 5.0. /frac counts
    // as 0 votes but its average of 9 puts it ahead of the other zeros. Of the seven usable
    // entries only five are returned, so /e and /f, tied with /d but later in the list, fall away.
    for (const char* p : {"/c", "/b", "/a", "/frac", "/d"})
        expected.push_back(std::string("https://img.test/t/p/w780") + p);
    EXPECT_EQ(rank_backdrops(images), expected);
    EXPECT_TRUE(rank_backdrops(Json::object()).empty());
}

class TmdbClientTest : public ServicesTest {
protected:
    void SetUp() override {
        // Calls the member through this at request time, so a test can assign a new handler while
        // the server runs.
        tmdb.get(R"(/3/.*)", [this](const httplib::Request& req, httplib::Response& res) { handler(req, res); });
        tmdb.start();
        // The port is known only once the server has started, and this must replace the dead
        // address that the base fixture set for the API root.
        sandbox.set_env("TAVRIN_TMDB_API_ROOT", tmdb.url() + "/3");
        sandbox.set_env("TAVRIN_TMDB_DEFAULT_KEY", kHex);
    }

    // An empty setting makes the client use the default key placed in the environment by SetUp.
    TmdbClient client(const std::string& setting) {
        auto made = TmdbClient::from_config(Json{{"tmdbApiKey", setting}});
        EXPECT_TRUE(made.ok());
        return std::move(made).value();
    }

    std::function<void(const httplib::Request&, httplib::Response&)> handler = [](const httplib::Request&,
                                                                                  httplib::Response& res) {
        reply_json(res, {{"results", Json::array()}});
    };
    RecordingServer tmdb;
};

// The two credential forms exclude each other: an API key goes into the query with no
// Authorization header, and a token goes into the header with no api_key in the query.
TEST_F(TmdbClientTest, SendsTheKeyInTheQueryOrAsBearerToken) {
    auto reply = client("").popular("movie");
    ASSERT_TRUE(reply.ok()) << reply.error().message();
    auto first = tmdb.requests().at(0);
    EXPECT_EQ(first.target, "/3/movie/popular?page=1&language=zh-CN&api_key=" + kHex);
    EXPECT_EQ(first.header("Accept"), "application/json");
    EXPECT_EQ(first.header("User-Agent"), "Tavrin/0.1.3 (Windows)");
    EXPECT_FALSE(first.has_header("Authorization"));

    const std::string jwt = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2ln";
    ASSERT_TRUE(
        client("\"Bearer " + jwt + "\"").request_json("movie/popular", {{"blank", "   "}, {"a b", "c,d"}}).ok());
    auto second = tmdb.requests().at(1);
    EXPECT_EQ(second.target, "/3/movie/popular?a%20b=c%2Cd");
    EXPECT_EQ(second.header("Authorization"), "Bearer " + jwt);
}

// List reads try zh-CN, then en-US, then no language, and stop at the first success. An empty
// result list is a success, so the second row ends after two requests. When all three fail, the
// error of the last attempt is returned, here 503 rather than 500.
TEST_F(TmdbClientTest, ListReadsFallBackThroughTheLanguages) {
    struct Row {
        const char* name;
        // A language missing from the map is answered with status 200 and an empty list, so an
        // empty map makes the first attempt succeed.
        std::map<std::string, int> status_by_language;  // "" = no language
        bool trending;
        std::vector<std::string> targets;
        std::string error;
    } rows[] = {
        {"first language answers", {}, true, {"/3/trending/tv/day?language=zh-CN&api_key=" + kHex}, ""},
        {"401 then an empty list stops",
         {{"zh-CN", 401}},
         false,
         {"/3/tv/popular?page=1&language=zh-CN&api_key=" + kHex, "/3/tv/popular?page=1&language=en-US&api_key=" + kHex},
         ""},
        {"all fail gives the last error",
         {{"zh-CN", 500}, {"en-US", 500}, {"", 503}},
         false,
         {"/3/tv/popular?page=1&language=zh-CN&api_key=" + kHex, "/3/tv/popular?page=1&language=en-US&api_key=" + kHex,
          "/3/tv/popular?page=1&api_key=" + kHex},
         "TMDB HTTP 503: down"},
    };
    // The server keeps recording across rows, so this marks where the current row's requests
    // begin.
    size_t seen = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        handler = [&](const httplib::Request& req, httplib::Response& res) {
            std::string language = req.has_param("language") ? req.get_param_value("language") : "";
            auto it = row.status_by_language.find(language);
            if (it == row.status_by_language.end()) return reply_json(res, {{"results", Json::array()}});
            res.status = it->second;
            res.set_content("down", "text/plain");
        };
        auto tmdb_client = client(kHex);
        auto reply = row.trending ? tmdb_client.trending_day("tv") : tmdb_client.popular("tv");
        auto requests = tmdb.requests();
        std::vector<std::string> targets;
        for (size_t i = seen; i < requests.size(); ++i) targets.push_back(requests[i].target);
        seen = requests.size();
        EXPECT_EQ(targets, row.targets);
        if (row.error.empty()) EXPECT_TRUE(reply.ok());
        else {
            ASSERT_FALSE(reply.ok());
            EXPECT_EQ(reply.error().message(), row.error);
        }
    }
    auto person = client(kHex).trending_day("person");
    ASSERT_FALSE(person.ok());
    EXPECT_EQ(person.error().message(), "Unsupported TMDB media type: person");
    // An unsupported media type is rejected before anything is sent, so the request count has not
    // moved.
    EXPECT_EQ(tmdb.requests().size(), seen);
}

// Replies that cannot be used become a message, not data. An HTML body is replaced by general
// advice instead of being quoted, and it is recognised by its content, since this handler labels
// everything as application/json. Other error bodies are appended to the status, and a blank body
// is an error even with status 200.
TEST_F(TmdbClientTest, ReplyFailuresBecomeOneShortMessage) {
    struct Row {
        int status;
        std::string body;
        std::string message;
    } rows[] = {
        {502, "\n<html><body>bad gateway</body></html>",
         "TMDB HTTP 502. The service returned an HTML error page. Check credentials, redirect URI, and network "
         "access."},
        {200, "  ", "TMDB returned HTTP 200 with an empty response body"},
        {204, "", "TMDB returned HTTP 204 with an empty response body"},
        {200, "{nope", "TMDB returned invalid JSON"},
        {401, "{\"status_message\":\"Invalid API key\"}", "TMDB HTTP 401: {\"status_message\":\"Invalid API key\"}"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.status);
        handler = [&](const httplib::Request&, httplib::Response& res) {
            res.status = row.status;
            res.set_content(row.body, "application/json");
        };
        auto reply = client(kHex).request_json("/movie/1", {});
        ASSERT_FALSE(reply.ok());
        EXPECT_EQ(reply.error().message(), row.message);
    }
    // With nothing answering at this address, the message stays general and reveals neither the
    // address nor the key.
    sandbox.set_env("TAVRIN_TMDB_API_ROOT", "http://127.0.0.1:9/3");
    auto refused = client(kHex).request_json("/movie/1", {});
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message(), "TMDB request failed");
}

// Logo and backdrop reads each send one request to the images path, asking for several languages
// at once instead of retrying per language.
TEST_F(TmdbClientTest, ImageReadsAskTheImagesDocumentOnce) {
    handler = [](const httplib::Request&, httplib::Response& res) {
        reply_json(res, {{"logos", Json::array({{{"iso_639_1", "en"}, {"file_path", "/logo.png"}}})},
                         {"backdrops", Json::array({{{"file_path", "/bd.jpg"}}})}});
    };
    auto tmdb_client = client(kHex);
    EXPECT_EQ(*tmdb_client.title_logo("movie", "55"), "https://img.test/t/p/w500/logo.png");
    EXPECT_EQ(*tmdb_client.image_backdrops("tv", "7 8"), std::vector<std::string>{"https://img.test/t/p/w780/bd.jpg"});
    auto requests = tmdb.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, "/3/movie/55/images?include_image_language=zh%2Cnull%2Cen&api_key=" + kHex);
    // Compares the decoded path, so the blank in the id shows up as a blank here.
    EXPECT_EQ(requests[1].path, "/3/tv/7 8/images");

    // A blank id or an unsupported type gives an empty success rather than an error, and the
    // unchanged count of 2 shows that neither sends a request.
    EXPECT_EQ(*tmdb_client.title_logo("movie", " "), "");
    EXPECT_TRUE(tmdb_client.image_backdrops("episode", "55")->empty());
    EXPECT_EQ(tmdb.requests().size(), 2u);
}

// The inline query is split and rebuilt by the client: commas in values become %2C, the empty x
// parameter disappears and the key is appended at the end.
TEST_F(TmdbClientTest, FetchWithInlineQueryEncodesItsValuesAgain) {
    auto reply = fetch_tmdb_json(Json{{"tmdbApiKey", kHex}}, "/tv/1/images?include_image_language=zh-CN,zh,null,en&x=");
    ASSERT_TRUE(reply.ok());
    EXPECT_EQ(tmdb.requests().at(0).target,
              "/3/tv/1/images?include_image_language=zh-CN%2Czh%2Cnull%2Cen&api_key=" + kHex);
    // Clearing the default leaves settings without a key nothing to fall back on, so the call
    // fails with the credential error.
    sandbox.set_env("TAVRIN_TMDB_DEFAULT_KEY", "");
    auto no_key = fetch_tmdb_json(Json::object(), "/tv/1/images");
    ASSERT_FALSE(no_key.ok());
    EXPECT_EQ(no_key.error().message(), "TMDB API key is empty");
}

}  // namespace
}  // namespace tavrin::test
