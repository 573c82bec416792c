/*
 * Drives the Emby request functions against a fake server and checks both ends: what arrived on
 * the wire and what the caller got back. A test registers replies with emby.on, fetches with a
 * settings document, mostly the one from config(), and then looks at the recorded requests, the
 * value or error, and the log. A SilentListener stands in where the peer must not answer or where
 * the raw bytes matter. URL normalisation is tested on its own, without a server.
 */
#include <gtest/gtest.h>

#include <future>

#include "emby/request.h"
#include "emby_fixture.h"

namespace tavrin::test {
namespace {

using namespace std::chrono_literals;

class RequestTest : public EmbyTest {
protected:
    // Built anew on each call, so a test can add keys to its copy, as the playback test does with
    // embyUserId. Tests that need the token absent or another address write their own document.
    Json config() const { return Json{{"embyServerUrl", emby.url()}, {"embyAccessToken", emby.token}}; }

    // Plain substring search, so a needle may begin at the level tag and stop anywhere in the
    // line. A negative check is no stronger than its needle: it also passes when the text is
    // merely worded differently.
    bool logged(const std::string& needle) const {
        for (const auto& line : log_lines())
            if (line.find(needle) != std::string::npos) return true;
        return false;
    }
};

TEST_F(RequestTest, SendsTheFixedHeadersAndTheTokenOnEveryRequest) {
    emby.on("GET", "/Ping", Reply::json({{"pong", true}}));
    // The query is handed over already escaped and must arrive byte for byte: %20 is neither
    // decoded to a space nor escaped again to %2520.
    auto reply = emby_fetch(config(), HttpMethod::Get, "/Ping?a=1&b=%20");
    ASSERT_TRUE(reply.ok()) << reply.error().message();
    EXPECT_EQ(*reply, Json({{"pong", true}}));

    auto r = emby.requests().at(0);
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.target, "/Ping?a=1&b=%20");
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    EXPECT_EQ(r.header("X-Emby-Authorization"),
              "MediaBrowser Client=\"Tavrin\", Device=\"Windows\", DeviceId=\"tavrin-velt\", Version=\"0.1.3\"");
    EXPECT_EQ(r.header("X-Emby-Token"), "token-1");
    EXPECT_EQ(r.header("Accept"), "*/*");
    EXPECT_FALSE(r.has_header("User-Agent"));
    EXPECT_TRUE(r.body.empty());
}

TEST_F(RequestTest, SendsABodyAsCompactJsonWithSortedKeysAndDeleteAsItsOwnMethod) {
    emby.on("POST", "/Thing", Reply::no_content());
    emby.on("DELETE", "/Thing", Reply::no_content());
    ASSERT_TRUE(emby_fetch(config(), HttpMethod::Post, "/Thing", Json{{"b", 1}, {"a", {{"z", "é"}}}}).ok());
    ASSERT_TRUE(emby_fetch(config(), HttpMethod::Delete, "/Thing").ok());
    auto rs = emby.requests();
    EXPECT_EQ(rs[0].body, R"({"a":{"z":"é"},"b":1})");
    EXPECT_EQ(rs[0].header("Content-Type"), "application/json");
    EXPECT_EQ(rs[1].method, "DELETE");
}

// A missing or non-string token gives an empty header, a tab passes through, and a line feed or
// DEL removes the header altogether: a line feed in a value would end the header line early.
TEST_F(RequestTest, TokenHeaderFollowsTheStoredToken) {
    struct Case {
        const char* name;
        Json token;  // null: key missing
        bool sent;
        // Stays "" where no header is sent, which is why presence is compared separately: an empty
        // header and a missing one would look the same here.
        std::string value;
    } cases[] = {
        {"missing", nullptr, true, ""},          {"not a string", 42, true, ""},   {"with a tab", "a\tb", true, "a\tb"},
        {"with a line feed", "a\nb", false, ""}, {"with DEL", "a\x7f", false, ""},
    };
    for (const auto& c : cases) {
        Json cfg = {{"embyServerUrl", emby.url()}};
        // Leaves the key out for null, so the first row tests an absent token and not a stored
        // null.
        if (!c.token.is_null()) cfg["embyAccessToken"] = c.token;
        HttpHeaders headers = emby_headers(cfg);
        bool found = false;
        std::string value;
        for (auto& [k, v] : headers)
            if (k == "X-Emby-Token") found = true, value = v;
        EXPECT_EQ(found, c.sent) << c.name;
        EXPECT_EQ(value, c.value) << c.name;
        EXPECT_EQ(headers.at(0).first, "Content-Type") << c.name;
    }

    // An empty token still goes out as an empty header (seen on the wire:
    // the fake server's parser drops empty headers).
    SilentListener wire;
    auto cancel = std::make_shared<CancelToken>();
    // The listener sends no reply, so the fetch has to wait on another thread until the token ends
    // it.
    auto pending = std::async(std::launch::async, [&] {
        return emby_fetch(Json{{"embyServerUrl", wire.url()}}, HttpMethod::Get, "/Ping", std::nullopt, cancel);
    });
    // The blank line closes the request head. Cancelling before it arrived could cut the request
    // off ahead of the token header.
    EXPECT_TRUE(wire.wait_received("\r\n\r\n"));
    cancel->cancel();
    EXPECT_FALSE(pending.get().ok());
    EXPECT_NE(wire.received().find("\r\nX-Emby-Token:\r\n"), std::string::npos) << wire.received();
}

TEST_F(RequestTest, RepliesBecomeValuesOrErrors) {
    // 300 characters of three bytes each. The error keeps 160 characters, that is 480 bytes; a cut
    // at 160 bytes would leave 53 characters and a stray byte of the next.
    std::string chinese;
    for (int i = 0; i < 300; ++i) chinese += "错";
    std::string first160;
    for (int i = 0; i < 160; ++i) first160 += "错";

    struct Case {
        const char* path;
        Reply reply;
        std::optional<Json> value;  // else an error
        std::string error;          // exact, or a prefix when it ends in "*"
    } cases[] = {
        {"/a", Reply::no_content(), Json::object(), ""},
        {"/b", Reply::text(200, " \r\n\t ", "application/json"), Json::object(), ""},
        {"/c", Reply::text(200, "[1,\"x\"]", "application/json"), Json::array({1, "x"}), ""},
        {"/d", Reply::text(200, "\"just text\"", "application/json"), Json("just text"), ""},
        {"/e", Reply::text(500, ""), std::nullopt, "HTTP 500 "},
        {"/f", Reply::text(401, chinese), std::nullopt, "HTTP 401 " + first160},
        {"/g", Reply::text(404, "line one\nline two"), std::nullopt, "HTTP 404 line one\nline two"},
        {"/h", Reply::text(200, "<html>oops</html>", "text/html"), std::nullopt, "[json.exception.parse_error*"},
    };
    for (auto& c : cases) {
        emby.on("GET", c.path, c.reply);
        // Replies are registered by path alone; the query is added to show that the log lines keep
        // it.
        auto got = emby_fetch(config(), HttpMethod::Get, std::string(c.path) + "?q=1");
        if (c.value) {
            ASSERT_TRUE(got.ok()) << c.path << ": " << got.error().message();
            EXPECT_EQ(*got, *c.value) << c.path;
        } else if (!c.error.empty() && c.error.back() == '*') {
            ASSERT_FALSE(got.ok()) << c.path;
            // rfind from position 0 can match at the very start and nowhere else, so this is a
            // starts-with test, with the star cut off first.
            EXPECT_EQ(got.error().message().rfind(c.error.substr(0, c.error.size() - 1), 0), 0u)
                << c.path << ": " << got.error().message();
            EXPECT_NE(got.error().message().find("line 1, column 1"), std::string::npos);
        } else {
            ASSERT_FALSE(got.ok()) << c.path;
            EXPECT_EQ(got.error().message(), c.error) << c.path;
        }
    }
    // Only the refused statuses are logged, with the path and its query.
    EXPECT_TRUE(logged("[WARN] Emby request failed: HTTP 500 /e?q=1"));
    EXPECT_TRUE(logged("[WARN] Emby request failed: HTTP 401 /f?q=1"));
    EXPECT_FALSE(logged("/h?q=1"));
    EXPECT_FALSE(logged(emby.url()));
}

TEST_F(RequestTest, DecodesBodiesByTheirCharset) {
    // "电影" in GBK, a UTF-16LE body behind its byte-order mark under a
    // misleading label, and windows-1252 behind a latin1 label.
    std::string gbk = "{\"Name\":\"\xB5\xE7\xD3\xB0\"}";
    // The mark FF FE announces little-endian units, so each ASCII character is followed by a zero
    // byte and U+7535 is written 35 75.
    std::string utf16 = "\xFF\xFE";
    for (char c : std::string("{\"Name\":\"")) utf16 += c, utf16 += '\0';
    utf16 += "\x35\x75\x71\x5F";  // U+7535 U+5F71
    for (char c : std::string("\"}")) utf16 += c, utf16 += '\0';
    // Split in two because a hex escape swallows all hex digits after it: \x93 directly before
    // "caf" would be read as one number. 0x93 and 0x94 are curly quotes in windows-1252 but
    // control codes in ISO-8859-1, so the expected name tells the two decodings apart.
    std::string latin1 =
        "{\"Name\":\"\x93"
        "caf\xE9\x94\"}";

    struct Case {
        const char* path;
        std::string body;
        const char* content_type;
        const char* name;
    } cases[] = {
        {"/gbk", gbk, "application/json; charset=GBK", "电影"},
        {"/utf16", utf16, "application/json; charset=GBK", "电影"},
        {"/latin1", latin1, "application/json; charset=ISO-8859-1", "\u201Ccaf\u00E9\u201D"},
    };
    for (auto& c : cases) {
        emby.on("GET", c.path, Reply::text(200, c.body, c.content_type));
        auto got = emby_fetch(config(), HttpMethod::Get, c.path);
        ASSERT_TRUE(got.ok()) << c.path << ": " << got.error().message();
        EXPECT_EQ(value_str(*got, "Name"), c.name) << c.path;
    }
}

// Without a base URL, or with an address that does not answer, there is no HTTP status to report.
// The caller gets the error, and one needle covers the log for both calls, as they ask for the
// same path.
TEST_F(RequestTest, TransportFailuresAreErrorsWithoutALogLine) {
    auto no_base = emby_fetch(Json{{"embyAccessToken", "t"}}, HttpMethod::Get, "/Users/u/Views");
    EXPECT_FALSE(no_base.ok());
    auto dead = emby_fetch(Json{{"embyServerUrl", dead_url()}}, HttpMethod::Get, "/Users/u/Views");
    ASSERT_FALSE(dead.ok());
    EXPECT_FALSE(dead.error().message().empty());
    EXPECT_FALSE(logged("/Users/u/Views"));
}

TEST_F(RequestTest, TokenStaysWithItsOriginAcrossRedirects) {
    FakeEmby other;
    other.on("GET", "/landing", Reply::json({{"where", "other"}}));
    Reply away = Reply::no_content(302);
    // An absolute Location leads to another origin; the relative one further down stays on this
    // server.
    away.headers = {{"Location", other.url() + "/landing"}};
    emby.on("GET", "/away", away);
    Reply home = Reply::no_content(302);
    home.headers = {{"Location", "/home"}};
    emby.on("GET", "/stay", home);
    emby.on("GET", "/home", Reply::json({{"where", "home"}}));

    auto left = emby_fetch(config(), HttpMethod::Get, "/away");
    ASSERT_TRUE(left.ok()) << left.error().message();
    EXPECT_EQ(value_str(*left, "where"), "other");
    auto at_other = other.requests().at(0);
    EXPECT_FALSE(at_other.has_header("X-Emby-Token"));
    // This header identifies the client and carries no token, so it may travel on.
    EXPECT_TRUE(at_other.has_header("X-Emby-Authorization"));

    auto stayed = emby_fetch(config(), HttpMethod::Get, "/stay");
    ASSERT_TRUE(stayed.ok()) << stayed.error().message();
    EXPECT_EQ(emby.requests_to("/home").at(0).header("X-Emby-Token"), "token-1");
}

TEST_F(RequestTest, TimeLimitAbandonsASilentServerAndClosesItsConnection) {
    SilentListener silent;
    // The result is wrapped in an optional: empty means the time ran out, otherwise it holds the
    // value or error of an ordinary fetch.
    auto outcome = emby_fetch_with_limit(Json{{"embyServerUrl", silent.url()}}, HttpMethod::Get, "/Users/u/Views",
                                         std::nullopt, 300ms);
    EXPECT_FALSE(outcome.has_value());
    EXPECT_TRUE(silent.wait_closed(1));
    EXPECT_FALSE(logged("/Users/u/Views"));

    emby.on("GET", "/quick", Reply::json({{"fine", 1}}));
    auto quick = emby_fetch_with_limit(config(), HttpMethod::Get, "/quick", std::nullopt, 10s);
    ASSERT_TRUE(quick.has_value());
    ASSERT_TRUE(quick->ok());
    EXPECT_EQ(value_i64(quick->value(), "fine"), 1);
}

TEST(NormalizeServerUrl, TrimsThenDropsTrailingSlashes) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"  http://host:8096///  ", "http://host:8096"},
        {"\u3000http://Host/emby/\u00A0", "http://Host/emby"},
        {"http://host/ /", "http://host/ "},
        {"///", ""},
        {"", ""},
        {"host", "host"},
    };
    for (const auto& c : cases) EXPECT_EQ(normalize_server_url(c.in), c.out) << c.in;
}

TEST_F(RequestTest, PlaybackInfoPostsAnEmptyDeviceProfile) {
    // The ids hold a space and a slash to show the escaping: the target must read a%20b in the
    // path and u%2F1 in the query.
    emby.set_playback_info("a b", Json{{"MediaSources", Json::array()}, {"PlaySessionId", "ps"}});
    Json cfg = config();
    cfg["embyUserId"] = "u/1";
    auto info = get_playback_info(cfg, "a b");
    ASSERT_TRUE(info.ok()) << info.error().message();
    EXPECT_EQ(value_str(*info, "PlaySessionId"), "ps");
    auto r = emby.requests().at(0);
    EXPECT_EQ(r.method + " " + r.target, "POST /Items/a%20b/PlaybackInfo?UserId=u%2F1");
    EXPECT_EQ(r.body, R"({"DeviceProfile":{}})");
}

}  // namespace
}  // namespace tavrin::test
