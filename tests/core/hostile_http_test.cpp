// The HTTP layer against servers that break the rules on purpose: bodies
// invited across origins, replies cut short, no status line, huge heads,
// stalls and drips, bodies without end.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/http.h"
#include "support/hostile_server.h"

namespace tavrin {
namespace {

using namespace std::chrono_literals;
using test::HostileServer;
using test::RawReply;
using test::RawRequest;
using test::RawStep;

// The stall window under test: 30 s scaled to 0.6 s (the rate stays 1 byte/s).
constexpr double kScale = 0.02;

class HostileHttpTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { scale_http_time_limits_for_testing(kScale); }
    static void TearDownTestSuite() { scale_http_time_limits_for_testing(1.0); }

    static HttpRequest get(std::string url) {
        HttpRequest request;
        request.url = std::move(url);
        return request;
    }
};

TEST_F(HostileHttpTest, ABodyIsNeverSentToAnotherOrigin) {
    // One target server serves all rows, so its request list keeps growing; the rows compare
    // against a count taken just before they send.
    HostileServer other;
    other.start([](const RawRequest&) { return test::raw_http(200, "{}"); });
    struct Row {
        int status;
        const char* method;
        bool cross;
        bool refused;
    };
    // What decides is whether the body would travel. 307 and 308 repeat the method and body, and a
    // 301 does so for PUT, so crossing origins is refused. A 303, or a 302 after POST, continues
    // as a GET without a body and may cross. The same-origin 307 shows that repeating a body is
    // fine in itself.
    const Row rows[] = {
        {307, "POST", true, true},   {308, "POST", true, true},  {308, "PUT", true, true},   {301, "PUT", true, true},
        {307, "POST", false, false}, {303, "POST", true, false}, {302, "POST", true, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.status) + " " + row.method + (row.cross ? " cross" : " same"));
        HostileServer first;
        // The same-origin case uses a relative Location, so the client also has to resolve it
        // against the first server's address.
        const std::string target = row.cross ? other.url() + "/landing" : "/landing";
        first.start([&](const RawRequest& r) {
            if (r.target == "/landing") return test::raw_http(200, "{}");
            return test::raw_http(row.status, "", "Location: " + target + "\r\n");
        });
        // An unchanged count proves that the refusal came before anything was sent, not merely
        // that the call ended in an error.
        const size_t before = other.requests().size();
        HttpRequest request = get(first.url() + "/login");
        request.method = row.method;
        request.body = R"({"Pw":"secret"})";
        auto sent = HttpClient::long_transfer().send(request);
        if (row.refused) {
            ASSERT_FALSE(sent.ok());
            EXPECT_EQ(sent.error().message(), "redirect to another origin refused: the request has a body");
            EXPECT_EQ(other.requests().size(), before);
        } else {
            ASSERT_TRUE(sent.ok()) << sent.error().message();
            EXPECT_EQ(sent->status, 200);
        }
        // This runs for followed redirects as well: after a cross-origin 303 the landing request
        // is in the list, but must not carry the password.
        for (const auto& seen : other.requests()) EXPECT_EQ(seen.body.find("secret"), std::string::npos);
    }
}

// Replies that end early or are not HTTP, each with the message that says so.
TEST_F(HostileHttpTest, BrokenRepliesFailWithWhatHappened) {
    // The two oversized heads test different things. This one is a single line of 200 KiB. The
    // other has 4000 lines of about 95 bytes, some 379 KB together, where no line is large and
    // just the total gives it away.
    const std::string huge_line = "X-Huge: " + std::string(200 * 1024, 'a') + "\r\n";
    std::string many_lines;
    for (int i = 0; i < 4000; ++i) many_lines += "X-Many-" + std::to_string(i) + ": " + std::string(80, 'b') + "\r\n";
    struct Row {
        const char* name;
        std::string bytes;
        // Either the send fails with this text, or (when body_error is set)
        // the head arrives and the body fails with it.
        std::string error;
        std::string body_error;
    };
    const Row rows[] = {
        {"short of its length", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"Items\":[", "",
         "connection closed before the whole body arrived"},
        {"a broken chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n{\"a\":1}\r\n0\r\n\r\n", "",
         "connection failed while receiving the response"},
        {"a chunked body without its last chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\n{\"a\":",
         "", "connection closed before the whole body arrived"},
        {"HTTP/0.9", "{\"Items\":[]}\n", "the server's reply has no valid HTTP status line (HTTP/0.9 or not HTTP)", ""},
        {"a status line without a code", "HTTP/1.1 OK\r\nContent-Length: 0\r\n\r\n",
         "the server's reply has no valid HTTP status line (HTTP/0.9 or not HTTP)", ""},
        {"one huge header", "HTTP/1.1 200 OK\r\n" + huge_line + "Content-Length: 0\r\n\r\n",
         "the server's response headers are too large", ""},
        {"a huge head of many headers", "HTTP/1.1 200 OK\r\n" + many_lines + "Content-Length: 0\r\n\r\n",
         "the server's response headers are too large", ""},
        {"nothing at all", "", "the server closed the connection without a response", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        HostileServer server;
        // The reply is one piece of bytes, after which the connection is closed. That close is
        // what cuts the short bodies off.
        server.start([&](const RawRequest&) { return RawReply{{RawStep{row.bytes}}}; });
        auto sent = HttpClient::long_transfer().send(get(server.url() + "/x"));
        if (!row.error.empty()) {
            ASSERT_FALSE(sent.ok());
            EXPECT_EQ(sent.error().message(), row.error);
        } else {
            ASSERT_TRUE(sent.ok()) << sent.error().message();
            // Once the head has arrived the send succeeds and the failure sits in body_error, so a
            // caller that looks at `ok()` alone would miss it. The body is left empty, so the part
            // received before the break cannot be mistaken for a whole reply.
            ASSERT_TRUE(sent->body_error.has_value());
            EXPECT_EQ(sent->body_error->message(), row.body_error);
            EXPECT_EQ(sent->body, "");
        }
    }
}

TEST_F(HostileHttpTest, TheTimeLimitsScaleTogether) {
    // The values are the real limits times 0.02: 15 s gives 300 ms, 30 s gives 600 ms, 60 s gives
    // 1200 ms and 120 s gives 2400 ms. A long transfer has no total limit, which shows as 0.
    EXPECT_EQ(HttpClient::long_transfer().connect_timeout(), 300ms);
    EXPECT_EQ(HttpClient::long_transfer().stall_time(), 600ms);
    EXPECT_EQ(HttpClient::long_transfer().header_time(), 1200ms);
    EXPECT_EQ(json_reply_time_limit(), 2400ms);
    EXPECT_EQ(HttpClient::long_transfer().timeout(), 0ms);
    // The real limits are checked at scale 1.0 and the suite's scale is set again below, because
    // the tests after this one count on it. The checks in between are EXPECTs, so a failure does
    // not skip that step.
    scale_http_time_limits_for_testing(1.0);
    EXPECT_EQ(HttpClient::long_transfer().connect_timeout(), 15s);
    EXPECT_EQ(HttpClient::long_transfer().stall_time(), 30s);
    EXPECT_EQ(HttpClient::long_transfer().header_time(), 60s);
    EXPECT_EQ(json_reply_time_limit(), 120s);
    EXPECT_EQ(HttpClient::outside_service().timeout(), 20s);
    scale_http_time_limits_for_testing(kScale);
    // Outside services are bounded by one total timeout, 20 s scaled to 400 ms, in place of stall
    // and head limits, which read 0.
    EXPECT_EQ(HttpClient::outside_service().stall_time(), 0ms);
    EXPECT_EQ(HttpClient::outside_service().header_time(), 0ms);
    EXPECT_EQ(HttpClient::outside_service().timeout(), 400ms);
}

// Bytes that keep coming never trip the stall rule, so a head or a JSON
// reply trickled a few bytes at a time is ended by its own bound instead
// (1.2 s for the head, 2.4 s for a JSON reply at this scale). Each drip
// here would finish on its own after about 3 s.
TEST_F(HostileHttpTest, TrickledHeadsAndJsonRepliesAreBounded) {
    // The head is sent in parts so that header lines can drip between the status line and the
    // blank line that ends it. A full drip of 100 lines at 30 ms takes 3 s against a bound of 1.2
    // s.
    const RawStep status{"HTTP/1.1 200 OK\r\n"};
    const RawStep end_of_head{"Content-Length: 2\r\n\r\n{}"};
    auto head_drip = [](int times) { return RawStep{"X-Drip: 01234\r\n", 30ms, times}; };
    const RawStep body_head{"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n"};
    const RawStep body_drip{"0123456789", 30ms, 100};
    // The body drip sends 10 bytes 100 times, which is exactly the 1000 bytes its head declares. A
    // client that waits long enough must get this text complete.
    std::string dripped;
    for (int i = 0; i < 100; ++i) dripped += body_drip.bytes;
    struct Row {
        const char* name;
        const char* path;
        bool json;
        std::string error;       // the send fails with this
        std::string body_error;  // or the body does
    };
    // The last two rows ask for the same path and differ just in the `json` flag: the 3 s body
    // breaks the 2.4 s limit of a JSON reply, but is accepted as a stream.
    const Row rows[] = {
        {"head trickled past its limit", "/head", false, kHttpHeadersTooSlow, ""},
        {"head trickled past its limit, JSON", "/head", true, kHttpHeadersTooSlow, ""},
        {"head trickled, done in time", "/short-head", false, "", ""},
        {"the clock runs on across a redirect", "/hop", false, kHttpHeadersTooSlow, ""},
        {"JSON body trickled past its limit", "/body", true, "", kHttpReplyTooSlow},
        {"a stream may take longer", "/body", false, "", ""},
    };
    HostileServer server;
    server.start([&](const RawRequest& r) {
        if (r.target == "/head") return RawReply{{status, head_drip(100), end_of_head}};
        // Well inside its bound, so a slow machine's late drips cannot push it past.
        if (r.target == "/short-head") return RawReply{{status, head_drip(3), end_of_head}};
        // Each hop drips for 25 times 30 ms, or 0.75 s, which is inside the 1.2 s bound. Together
        // they take 1.5 s, so the test fails if the clock starts again at the redirect.
        if (r.target == "/hop")
            return RawReply{{RawStep{"HTTP/1.1 302 Found\r\nLocation: /hop2\r\n"}, head_drip(25), end_of_head}};
        if (r.target == "/hop2") return RawReply{{status, head_drip(25), end_of_head}};
        return RawReply{{body_head, body_drip}};
    });
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        HttpRequest request = get(server.url() + row.path);
        // The limit on the whole reply belongs to the request, not to the client; without this
        // line a long transfer has no such bound.
        if (row.json) request.reply_timeout = json_reply_time_limit();
        auto sent = HttpClient::long_transfer().send(request);
        if (!row.error.empty()) {
            ASSERT_FALSE(sent.ok());
            EXPECT_EQ(sent.error().message(), row.error);
            EXPECT_EQ(sent.error().kind(), ErrorKind::HeadersTooSlow);
            continue;
        }
        ASSERT_TRUE(sent.ok()) << sent.error().message();
        if (!row.body_error.empty()) {
            ASSERT_TRUE(sent->body_error.has_value());
            EXPECT_EQ(sent->body_error->message(), row.body_error);
            EXPECT_EQ(sent->body_error->kind(), ErrorKind::ReplyTooSlow);
            EXPECT_EQ(sent->body, "");
        } else {
            // The message is streamed just when the expectation fails, that is when body_error
            // holds a value, so the access is valid there.
            EXPECT_FALSE(sent->body_error.has_value()) << sent->body_error->message();
            EXPECT_EQ(sent->body, std::string(row.path) == "/body" ? dripped : "{}");
        }
    }
}

// A server that says nothing, or drips, is given up; one that is slow but
// keeps sending at more than a byte a second is waited for however long.
TEST_F(HostileHttpTest, StalledServersAreGivenUpAndSlowOnesAreNot) {
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 64\r\n\r\n";
    struct Row {
        const char* name;
        RawReply reply;
        bool head_arrives;
        bool stalls;
    };
    // At this scale a stall is less than a byte a second over 0.6 s. A byte every 3 s leaves whole
    // windows empty and is given up. A byte every 25 ms is 40 a second, and its 64 bytes take 1.6
    // s, well past one window, yet it must finish. The `true` in the first two replies holds the
    // connection open; closing it would end in a different error.
    const Row rows[] = {
        {"accepts and sends nothing", RawReply{{}, true}, false, true},
        {"head, then silence", RawReply{{RawStep{head}}, true}, true, true},
        {"a byte every three seconds", RawReply{{RawStep{head}, RawStep{"x", 3000ms, 64}}}, true, true},
        {"slow but steady, longer than the window", RawReply{{RawStep{head}, RawStep{"x", 25ms, 64}}}, true, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        HostileServer server;
        server.start([&](const RawRequest&) { return row.reply; });
        auto sent = HttpClient::long_transfer().send(get(server.url() + "/x"));
        // The same stall shows in two places: before the head is complete the send itself fails,
        // afterwards it is reported in body_error.
        if (!row.head_arrives) {
            ASSERT_FALSE(sent.ok());
            EXPECT_EQ(sent.error().message(), kHttpStalled);
            EXPECT_EQ(sent.error().kind(), ErrorKind::Stalled);
            continue;
        }
        ASSERT_TRUE(sent.ok()) << sent.error().message();
        if (row.stalls) {
            ASSERT_TRUE(sent->body_error.has_value());
            EXPECT_EQ(sent->body_error->message(), kHttpStalled);
            EXPECT_EQ(sent->body_error->kind(), ErrorKind::Stalled);
        } else {
            EXPECT_FALSE(sent->body_error.has_value()) << sent->body_error->message();
            EXPECT_EQ(sent->body, std::string(64, 'x'));
        }
    }
}

TEST_F(HostileHttpTest, BodiesBeyondTheCapFailBeforeTheyAreKept) {
    constexpr size_t kCap = 1024 * 1024;
    HostileServer server;
    server.start([&](const RawRequest& r) {
        if (r.target == "/declared") {
            // Says 1 GiB up front; fails at once without reading it.
            return RawReply{{RawStep{"HTTP/1.1 200 OK\r\nContent-Length: 1073741824\r\n\r\n{"}}, true};
        }
        // A chunked reply declares no length, so the cap can be applied here just by counting what
        // arrives.
        RawReply endless{{RawStep{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"}}};
        endless.stream = [](size_t sent) {
            // The stream ends after 64 times the cap, so a client that ignored the cap would
            // finish and fail the test instead of running on. The chunk size is hexadecimal: 4000
            // stands for the 0x4000, or 16384, spaces that follow.
            if (sent > 64 * kCap) return std::string();
            return "4000\r\n" + std::string(0x4000, ' ') + "\r\n";
        };
        return endless;
    });
    for (const char* path : {"/declared", "/endless"}) {
        SCOPED_TRACE(path);
        HttpRequest request = get(server.url() + path);
        request.max_body_bytes = kCap;
        auto sent = HttpClient::long_transfer().send(request);
        // Going over the cap fails the send even though the head arrived, unlike a body cut short,
        // which ends in body_error.
        ASSERT_FALSE(sent.ok());
        EXPECT_EQ(sent.error().message(), "the server's reply is larger than 1 MiB");
    }
    // The cap is inclusive: a body of exactly 1048576 bytes is accepted whole. The first address
    // is replaced below, once the second server runs.
    HttpRequest exact = get(server.url() + "/x");
    HostileServer fits;
    fits.start([&](const RawRequest&) { return test::raw_http(200, std::string(kCap, ' ')); });
    exact.url = fits.url() + "/x";
    exact.max_body_bytes = kCap;
    auto sent = HttpClient::long_transfer().send(exact);
    ASSERT_TRUE(sent.ok()) << sent.error().message();
    EXPECT_EQ(sent->body.size(), kCap);
}

TEST(JsonDepth, OutsideTextNestedTooDeeplyIsRefusedWithItsReason) {
    // Builds `depth` levels around the number 1. An object level also needs a key, hence the
    // longer opening text.
    auto nested = [](size_t depth, char open, char close) {
        std::string s;
        for (size_t i = 0; i < depth; ++i) s += open == '{' ? std::string("{\"a\":") : std::string(1, open);
        s += "1";
        for (size_t i = 0; i < depth; ++i) s += close;
        return s;
    };
    struct Row {
        std::string text;
        bool accepted;
    };
    // The first two rows sit on either side of the limit: 512 levels pass and 513 do not, for
    // arrays and objects alike. The row with 100000 unclosed brackets must be refused for its
    // depth, not as a syntax error, so the limit has to act before the end of the text is reached.
    // In the last row an escaped quote stays inside its string, and the brackets after it still do
    // not count.
    const Row rows[] = {
        {nested(kMaxJsonDepth, '[', ']'), true},
        {nested(kMaxJsonDepth + 1, '[', ']'), false},
        {nested(kMaxJsonDepth + 1, '{', '}'), false},
        {nested(100000, '[', ']'), false},
        {std::string(100000, '['), false},
        // Brackets inside strings do not nest.
        {"[\"" + std::string(100000, '[') + "\", \"\\\"[[[\"]", true},
    };
    for (const auto& row : rows) {
        // Cuts the label to 40 characters, since the texts can be over 100000 long.
        SCOPED_TRACE(row.text.substr(0, 40));
        auto checked = parse_json_checked(row.text);
        EXPECT_EQ(checked.ok(), row.accepted);
        // Both parsers must agree on what they accept; parse_json just gives no reason.
        EXPECT_EQ(parse_json(row.text).has_value(), row.accepted);
        if (!row.accepted) {
            EXPECT_EQ(checked.error().message(), "JSON nested deeper than 512 levels");
        }
    }
    auto broken = parse_json_checked("{\"a\":1,}");
    ASSERT_FALSE(broken);
    EXPECT_NE(broken.error().message().find("parse error"), std::string::npos) << broken.error().message();

    Json deep = 0;
    // Each turn wraps the value in one more array, next to a plain 1, so the deepest branch
    // decides: 20 turns give depth 20. A scalar has depth 0, and an empty object already counts as
    // 1.
    for (int i = 0; i < 20; ++i) deep = Json::array({1, deep});
    EXPECT_EQ(json_depth(deep), 20u);
    EXPECT_EQ(json_depth(Json(1)), 0u);
    EXPECT_EQ(json_depth(Json::object()), 1u);
}

}  // namespace
}  // namespace tavrin
