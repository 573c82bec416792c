/*
 * Drives danmaku lookup from its helper functions up to the whole fetch command, with a local HTTP
 * server standing in for the comment service. A fetch takes a URL and media details: it tries the
 * URL's root as an adapter, posting one match request per candidate name and then asking for
 * comments by episode id. When the replies do not look like an adapter's, it loads the URL
 * directly. Tests set the match and comment handlers before fetching, then check the answer, the
 * recorded requests and the log, from which keys in URLs must stay absent.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

#include "core/time_limits.h"
#include "services/danmaku.h"
#include "services_fixture.h"
#include "support/invoke.h"

namespace tavrin::test {
namespace {

// Has no "title" key, so the title sent in a match body has to come from seriesTitle. With both a
// series and an original title it yields four candidate names, a count that several request checks
// below rely on.
Json episode_media() {
    return {{"mediaType", "episode"},  {"seriesTitle", "Show"}, {"originalTitle", "Orig"},
            {"episodeTitle", "Pilot"}, {"seasonNumber", 1},     {"episodeNumber", 2}};
}

// Order matters because candidates are tried from first to last, with the most specific name in
// front. Season and episode are padded to at least two digits, so 1 and 2 give S01E02, while 12
// and 105 give S12E105. An episode lacking either number yields no candidates, and a year of
// 2020.5 is left out of the name.
TEST(DanmakuCandidates, BuildUpToFourDistinctNames) {
    using V = std::vector<std::string>;
    struct Row {
        const char* name;
        Json media;
        V expected;
    } rows[] = {
        {"episode", episode_media(), V{"Show S01E02 Pilot", "Show S01E02", "Orig S01E02 Pilot", "Orig S01E02"}},
        {"wide numbers",
         {{"mediaType", "episode"}, {"title", "T"}, {"seasonNumber", 12}, {"episodeNumber", 105}},
         V{"T S12E105"}},
        {"episode title as stored inside",
         {{"mediaType", "episode"},
          {"seriesTitle", " Show "},
          {"episodeTitle", " Pi  lot "},
          {"seasonNumber", 1},
          {"episodeNumber", 1}},
         V{"Show S01E01  Pi  lot", "Show S01E01", "Pi  lot  S01E01"}},
        {"episode without numbers", {{"mediaType", "episode"}, {"seriesTitle", "Show"}, {"seasonNumber", 1}}, V{}},
        {"movie",
         {{"title", "Film"}, {"originalTitle", "Original"}, {"year", 2020}},
         V{"Film 2020", "Film", "Original 2020", "Original"}},
        {"movie known by its original title only",
         {{"title", " "}, {"originalTitle", "Orig"}, {"year", 1999}},
         V{"Orig 1999", "Orig"}},
        {"case-blind duplicates", {{"title", "Film"}, {"originalTitle", "FILM"}, {"year", 2020.5}}, V{"Film"}},
        {"nothing to match", {{"mediaType", "movie"}}, V{}},
        {"null media", nullptr, V{}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(danmaku_match_candidates(row.media), row.expected);
    }
}

// The root is what "/api/v2/match" gets appended to. The host is lowercased, trailing slashes,
// query and fragment are dropped, and user info and port stay. A URL that already names a comment
// endpoint gives nullopt, meaning there is no adapter to probe; that differs from the empty root
// that a bare "/api/v2/match" gives.
TEST(DanmakuAdapterRoot, ComesFromTheUrlUpToItsApiPath) {
    struct Row {
        const char* url;
        std::optional<std::string> root;
    } rows[] = {
        {"https://api.test/api/v2/search/episodes?anime=x#frag", "https://api.test"},
        {"https://api.test/dm/", "https://api.test/dm"},
        {"https://api.test", "https://api.test"},
        {"https://user:pw@API.test:8443/x//?q=1", "https://user:pw@api.test:8443/x"},
        {"https://api.test/api/v2/comment/12?x", std::nullopt},
        {"https://api.test/api/v2/segmentcomment", std::nullopt},
        {"   ", std::nullopt},
        {"/api/v2/match", ""},
        {"no scheme/dm/api/v2/x/", "no scheme/dm"},
    };
    for (const auto& row : rows) EXPECT_EQ(normalize_adapter_base_url(row.url), row.root) << row.url;
}

TEST(DanmakuMatchBody, DescribesTheMedia) {
    Json media = episode_media();
    // Above 10,000,000 a duration is divided by 10,000,000 to give seconds, so 14,400,000,000 is
    // sent as 1440.
    media["duration"] = int64_t{14'400'000'000};
    // A zero year counts as unknown and is sent as null rather than 0.
    media["year"] = 0;
    EXPECT_EQ(danmaku_match_body(media, "Show S01E02"), Json({{"fileName", "Show S01E02"},
                                                              {"title", "Show"},
                                                              {"episodeTitle", "Pilot"},
                                                              {"season", 1},
                                                              {"episode", 2},
                                                              {"year", nullptr},
                                                              {"duration", 1440}}));
    // Pins the boundary of the conversion: 10,000,000 is still sent unchanged, while 10,000,001 is
    // divided and its remainder dropped, giving 1. Zero and fractional durations become null.
    struct Row {
        Json duration;
        Json sent;
    } durations[] = {{5400, 5400}, {10'000'000, 10'000'000}, {10'000'001, 1}, {0, nullptr}, {12.5, nullptr}};
    for (const auto& row : durations)
        EXPECT_EQ(danmaku_match_body(Json{{"title", " Film "}, {"duration", row.duration}}, "Film")["duration"],
                  row.sent)
            << row.duration;
    // Without episode details, the body still carries an episode title, here the same trimmed text
    // as the title.
    Json movie = danmaku_match_body(Json{{"title", " Film "}}, "Film");
    EXPECT_EQ(movie["title"], "Film");
    EXPECT_EQ(movie["episodeTitle"], "Film");
}

// One byte outside plain ASCII discards the whole value instead of just that byte, while a tab is
// accepted. A response with no content-type header gives the same empty string as an empty header.
TEST(DanmakuContentType, KeepsOnlyPlainVisibleText) {
    struct Row {
        std::string value;
        std::string kept;
    } rows[] = {{"text/xml; charset=utf-8", "text/xml; charset=utf-8"},
                {"text/plain;\tx=1", "text/plain;\tx=1"},
                {"text/plain; name=\xC3\xA9", ""},
                {"", ""}};
    for (const auto& row : rows) {
        HttpResponse response;
        response.headers = {{"content-type", row.value}};
        EXPECT_EQ(danmaku_content_type(response), row.kept);
    }
    EXPECT_EQ(danmaku_content_type(HttpResponse{}), "");
}

// A comment service: an adapter API under "/api/v2" and plain documents.
class DanmakuTest : public ServicesTest {
protected:
    // Routes are registered before the server starts. The match and comment routes look up their
    // handler at request time, so a test can replace it after construction.
    DanmakuTest() {
        auto& s = api;
        // The leading wildcard lets the adapter root carry a path of its own, so
        // "/dm/file.xml/api/v2/match" reaches this route too.
        s.post(R"(.*/api/v2/match)", [this](const httplib::Request& req, httplib::Response& res) {
            Handler h;
            {
                // Copies the handler under the lock and runs it after unlocking. hold() takes the
                // same mutex, so calling the handler with the lock still held would block it on
                // itself.
                std::lock_guard lock(mutex);
                h = match;
            }
            h(req, res);
        });
        // The captured tail is the episode id, which handlers read as req.matches[1].
        s.get(R"(/api/v2/comment/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
            Handler h;
            {
                std::lock_guard lock(mutex);
                h = comment;
            }
            h(req, res);
        });
        s.get("/dm/file.xml", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<?xml version=\"1.0\"?><i><d p=\"1,1,25,16777215\">hi</d></i>", "text/xml");
        });
        // The blank lines before the doctype check that HTML detection skips leading whitespace.
        s.get("/page", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("\n\n  <!DOCTYPE html><html></html>", "text/html");
        });
        // Upper-case tags without a doctype are not taken for an HTML page, even though the
        // content type says text/html; this document loads as comments.
        s.get("/upper", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<HTML>comments</HTML>", "text/html");
        });
        // Repeats the request target, query included, in an error body, so that a key in the URL
        // comes back inside the reply text.
        s.get("/echo", [](const httplib::Request& req, httplib::Response& res) {
            res.status = 403;
            res.set_content("refused " + req.target, "text/plain");
        });
        s.get("/oops", [](const httplib::Request&, httplib::Response& res) {
            res.status = 500;
            res.set_content("oops", "text/plain");
        });
        api.start();
    }

    // Wakes handlers still waiting in hold() before the members are destroyed. Otherwise, stopping
    // the server could have to wait for their 30-second timeout.
    ~DanmakuTest() override {
        std::lock_guard lock(mutex);
        released = true;
        release.notify_all();
    }

    // Holds a reply back until the test ends.
    void hold(httplib::Response& res) {
        std::unique_lock lock(mutex);
        // The predicate covers a release that happens before this wait begins, and spurious
        // wakeups. The 30 seconds bound the wait if no release comes.
        release.wait_for(lock, std::chrono::seconds(30), [this] { return released; });
        res.status = 503;
    }

    // Calls the command directly, without the dispatch, so that a test can pass its own limits.
    // Leaving them out uses the defaults.
    Json fetch(const std::string& url, const Json& media, DanmakuLimits limits = {}) {
        return fetch_danmaku_command(Json{{"url", url}, {"media", media}}, limits);
    }

    std::mutex mutex;
    std::condition_variable release;
    bool released = false;
    Handler match = [](const httplib::Request&, httplib::Response& res) { res.status = 404; };
    Handler comment = [](const httplib::Request&, httplib::Response& res) { res.status = 404; };
    // Declared last so that it is destroyed first: its handlers use the mutex, the condition
    // variable and the two handler members above, which must outlive the server.
    RecordingServer api;
};

// Follows the adapter path over two candidates. The first candidate's usable episode has an empty
// comment list, so the search moves on to the second candidate, whose episode -42 has one comment
// and ends it.
TEST_F(DanmakuTest, AdapterMatchesAndLoadsTheFirstEpisodeWithComments) {
    match = [](const httplib::Request& req, httplib::Response& res) {
        std::string name = parse_json(req.body).value()["fileName"];
        if (name == "Show S01E02 Pilot")
            return reply_json(res, {{"isMatched", true},
                                    {"matches", Json::array({{{"episodeId", 12.5}},
                                                             {{"episodeId", true}},
                                                             {{"episodeId", "a b"}, {"shift", 9}},
                                                             {{"episodeId", 99}}})}});
        reply_json(res, {{"isMatched", true}, {"matches", Json::array({{{"episodeId", -42}, {"shift", 2.5}}})}});
    };
    comment = [](const httplib::Request& req, httplib::Response& res) {
        // The content and its type, charset included, must come back exactly as served, and the
        // shift of 2.5 comes from the match item rather than from this reply.
        if (req.matches[1] == "-42")
            return res.set_content(R"({"comments":[{"p":"1","m":"hi"}]})", "application/json; charset=utf-8");
        reply_json(res, {{"comments", Json::array()}});
    };
    // The search path and query are cut off to find the adapter root. The token gives the log
    // check at the end something to look for.
    std::string url = api.url() + "/api/v2/search/episodes?token=SECRET-TOKEN";
    Json answer = fetch(url, episode_media());
    EXPECT_EQ(answer, Json({{"ok", true},
                            {"message", "Danmaku loaded."},
                            {"data",
                             {{"content", R"({"comments":[{"p":"1","m":"hi"}]})"},
                              {"contentType", "application/json; charset=utf-8"},
                              {"shift", 2.5}}}}));

    auto matches = api.requests_to("/api/v2/match");
    // Two of the four candidates are enough: the remaining names are not sent after comments have
    // loaded.
    ASSERT_EQ(matches.size(), 2u);
    EXPECT_EQ(parse_json(matches[1].body).value(), danmaku_match_body(episode_media(), "Show S01E02"));
    EXPECT_EQ(matches[0].header("Content-Type"), "application/json");
    std::vector<std::string> comment_targets;
    for (const auto& r : api.requests())
        if (r.method == "GET") comment_targets.push_back(r.target);
    // The space in the id is escaped as %20 in the path. The sequence shows that 12.5, true and 99
    // were not requested.
    EXPECT_EQ(comment_targets, (std::vector<std::string>{"/api/v2/comment/a%20b?format=json&duration=true",
                                                         "/api/v2/comment/-42?format=json&duration=true"}));

    std::string log = log_text();
    // The logged base has no port, although the server's URL has one. items=4 counts the raw match
    // list, including entries with unusable ids.
    for (const char* line : {"[INFO] Danmaku adapter probe: base=http://127.0.0.1/ candidates=4",
                             "[INFO] Danmaku adapter match candidate: Show S01E02 Pilot",
                             "[INFO] Danmaku adapter match result: candidate=Show S01E02 Pilot items=4",
                             "[WARN] Danmaku adapter comment empty: episodeId=a b",
                             "[INFO] Danmaku adapter loaded: episodeId=-42 count=1 shift=2.5"})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    EXPECT_EQ(log.find("SECRET-TOKEN"), std::string::npos);
}

// A successful reply holding a "matches" list identifies an adapter even when the list is empty.
// The command then reports no match instead of loading the URL directly, although the URL itself
// would serve a valid document.
TEST_F(DanmakuTest, AnAdapterWithoutEpisodesIsADefiniteNoMatch) {
    match = [](const httplib::Request&, httplib::Response& res) {
        reply_json(res, {{"success", true}, {"matches", Json::array()}});
    };
    std::string url = api.url() + "/dm/file.xml";
    EXPECT_EQ(fetch(url, episode_media()),
              Json({{"ok", false}, {"message", "Danmaku source did not match the current media."}}));
    // This URL has no "/api/v2" part, so its whole path becomes the root, and each of the four
    // candidates is posted beneath it.
    EXPECT_EQ(api.requests_to("/dm/file.xml/api/v2/match").size(), 4u);
    EXPECT_TRUE(api.requests_to("/dm/file.xml").empty());
    std::string log = log_text();
    EXPECT_NE(log.find("[WARN] Danmaku adapter matched without episode id."), std::string::npos);
    EXPECT_NE(log.find("[WARN] Danmaku adapter found no matching episode."), std::string::npos);
}

// The counterpart of the definite no-match: a reply without a "matches" list does not prove an
// adapter, so the URL is loaded as a plain document. Such an answer has no shift, since that value
// comes from a match item.
TEST_F(DanmakuTest, OtherRepliesStepAsideForTheDirectFetch) {
    std::string url = api.url() + "/dm/file.xml";
    struct Row {
        const char* name;
        Handler match;
    } rows[] = {
        {"not found", [](const httplib::Request&, httplib::Response& res) { res.status = 404; }},
        {"a JSON list", [](const httplib::Request&, httplib::Response& res) { reply_json(res, Json::array({1})); }},
        {"an object of another service",
         [](const httplib::Request&, httplib::Response& res) {
             reply_json(res, {{"success", true}});
         }},
        {"not JSON", [](const httplib::Request&, httplib::Response& res) { res.set_content("<x/>", "text/xml"); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        {
            // The server is already running and its route copies this handler under the same
            // mutex, so the swap takes the lock too.
            std::lock_guard lock(mutex);
            match = row.match;
        }
        Json answer = fetch(url, Json{{"title", "Film"}, {"year", 2020}});
        EXPECT_EQ(answer["ok"], true);
        EXPECT_EQ(answer["data"]["contentType"], "text/xml");
        EXPECT_FALSE(answer["data"].contains("shift"));
    }
    // Four rows times the names "Film 2020" and "Film" make 8 match requests. One unsuitable reply
    // therefore does not stop the second name from being tried, and the direct load happens once
    // per row.
    EXPECT_EQ(api.requests_to("/dm/file.xml/api/v2/match").size(), 8u);  // two candidates each time
    EXPECT_EQ(api.requests_to("/dm/file.xml").size(), 4u);
    EXPECT_NE(log_text().find("[WARN] Danmaku adapter match HTTP 404"), std::string::npos);
}

// Each row ends in the direct path or is rejected beforehand. The first has full media but a
// comment endpoint URL, which has no adapter root; the others have null media and so no
// candidates. Surrounding blanks in the URL are trimmed, but the scheme must be lower-case http or
// https.
TEST_F(DanmakuTest, DirectFetchJudgesOnlyStatusAndHtml) {
    struct Row {
        std::string url;
        Json media;
        std::string message;
    } rows[] = {
        {"  " + api.url() + "/api/v2/comment/9?format=xml", episode_media(), "Danmaku HTTP 404"},
        {api.url() + "/page", nullptr,
         "Danmaku URL returned an HTML page. Use a direct JSON/XML endpoint or a supported API root."},
        {api.url() + "/upper", nullptr, "Danmaku loaded."},
        {api.url() + "/oops", nullptr, "Danmaku HTTP 500: oops"},
        {"HTTPS://127.0.0.1/x", nullptr, "Invalid danmaku URL."},
        {"ftp://127.0.0.1/x", nullptr, "Invalid danmaku URL."},
    };
    for (const auto& row : rows) EXPECT_EQ(fetch(row.url, row.media)["message"], row.message) << row.url;
    EXPECT_TRUE(api.requests_to("/api/v2/match").empty());
    // A comment URL given by the user is requested with its own query, without the format and
    // duration parameters that the adapter path adds.
    EXPECT_EQ(api.requests_to("/api/v2/comment/9").at(0).target, "/api/v2/comment/9?format=xml");

    // Nothing is expected to listen on port 9, so the connection fails. Only the start of the
    // message is compared, because the rest describes the particular failure.
    Json refused = fetch("http://127.0.0.1:9/dm?key=SECRET-KEY", nullptr);
    EXPECT_EQ(refused["message"].get<std::string>().rfind("Danmaku request failed: ", 0), 0u);
    std::string log = log_text();
    EXPECT_NE(log.find("[WARN] Danmaku direct returned HTML from http://127.0.0.1/page"), std::string::npos);
    EXPECT_NE(log.find("[WARN] Danmaku direct HTTP 500 from http://127.0.0.1/oops"), std::string::npos);
    // "<HTML>comments</HTML>" is 6 + 8 + 7 = 21 bytes, so this line belongs to the /upper load.
    EXPECT_NE(log.find("[INFO] Danmaku direct loaded: contentType=text/html bytes=21"), std::string::npos);
    EXPECT_EQ(log.find("SECRET-KEY"), std::string::npos);
}

// The server's error text is shown to the user, so the key's value is masked in it while the
// harmless episode parameter stays readable.
TEST_F(DanmakuTest, AnEchoedAddressKeepsItsKeyOutOfTheErrorText) {
    EXPECT_EQ(fetch(api.url() + "/echo?episode=12345&key=SECRET-KEY", nullptr)["message"],
              "Danmaku HTTP 403: refused /echo?episode=12345&key=***");
}

// Media may be absent from the payload, which leads straight to the direct load. A missing URL
// gets the same message as an invalid one.
TEST_F(DanmakuTest, ThroughTheDispatch) {
    auto answer = invoke("fetch_danmaku", dump_json(Json{{"payload", {{"url", api.url() + "/dm/file.xml"}}}}));
    EXPECT_EQ(answer.answer["message"], "Danmaku loaded.");
    EXPECT_EQ(invoke("fetch_danmaku", R"({"payload":{}})").answer["message"], "Invalid danmaku URL.");
}

// The limit covers the wait for headers, not the whole transfer. The comment reply starts at once
// and then pauses for 1500 ms, longer than its 1000 ms limit, and must still arrive complete.
TEST_F(DanmakuTest, SlowBodiesAreNotCutByTheHeaderLimit) {
    match = [](const httplib::Request&, httplib::Response& res) {
        reply_json(res, {{"isMatched", true}, {"matches", Json::array({{{"episodeId", 1}}})}});
    };
    comment = [](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("application/json", [](size_t offset, httplib::DataSink& sink) {
            // The provider is called repeatedly with the number of bytes sent so far. The first
            // call writes the 12-byte opening; the next one, at offset 12, sleeps, writes the last
            // 4 bytes and ends the stream.
            if (offset == 0) {
                sink.write("{\"comments\":", 12);
                return true;
            }
            // Longer than the header limit below.
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            sink.write("[1]}", 4);
            sink.done();
            return true;
        });
    };
    // The match step gets 6 seconds and the comment step 1000 ms, so the pause in the comment body
    // exceeds the limit being tested.
    DanmakuLimits tight{std::chrono::seconds(6), std::chrono::milliseconds(1000)};
    Json answer = fetch(api.url(), Json{{"title", "Film"}}, tight);
    EXPECT_EQ(answer["data"]["content"], "{\"comments\":[1]}") << answer;
}

// The two default limits, one case each, scaled down (6 s to 0.3 s, 8 s to
// 0.4 s) so that the tests do not wait them out; neither gives up early.
TEST_F(DanmakuTest, MatchGivesUpWhenHeadersTakeTooLong) {
    match = [this](const httplib::Request&, httplib::Response& res) { hold(res); };
    // Set after the handler and before the fetch, then put back to 1.0 ahead of the assertions,
    // because the scale would otherwise carry over into later tests.
    scale_time_limits_for_testing(0.05);
    auto begin = std::chrono::steady_clock::now();
    Json answer = fetch(api.url() + "/dm/file.xml", Json{{"title", "Film"}});
    auto waited = std::chrono::steady_clock::now() - begin;
    scale_time_limits_for_testing(1.0);
    // The lower bound catches giving up before the scaled 0.3 s; the upper bound catches a limit
    // that ignores the scale.
    EXPECT_GE(waited, std::chrono::milliseconds(300));
    EXPECT_LT(waited, std::chrono::seconds(6)) << "the limit follows the test scale";
    EXPECT_EQ(answer["ok"], true);  // not an adapter after all: the direct fetch answered
    EXPECT_NE(log_text().find("[WARN] Danmaku adapter match timed out."), std::string::npos);
}

// Here the match has already proved that the URL is an adapter, so a comment timeout ends as a
// no-match. A match timeout, by contrast, falls through to the direct load.
TEST_F(DanmakuTest, CommentGivesUpWhenHeadersTakeTooLong) {
    match = [](const httplib::Request&, httplib::Response& res) {
        reply_json(res, {{"isMatched", true}, {"matches", Json::array({{{"episodeId", 7}}})}});
    };
    comment = [this](const httplib::Request&, httplib::Response& res) { hold(res); };
    scale_time_limits_for_testing(0.05);
    auto begin = std::chrono::steady_clock::now();
    Json answer = fetch(api.url(), Json{{"title", "Film"}});
    auto waited = std::chrono::steady_clock::now() - begin;
    scale_time_limits_for_testing(1.0);
    EXPECT_GE(waited, std::chrono::milliseconds(400));
    EXPECT_LT(waited, std::chrono::seconds(8)) << "the limit follows the test scale";
    EXPECT_EQ(answer["message"], "Danmaku source did not match the current media.");
    EXPECT_NE(log_text().find("[WARN] Danmaku adapter comment timed out: episodeId=7"), std::string::npos);
}

}  // namespace
}  // namespace tavrin::test
