// The media-server client against a hostile server: replies cut short,
// nested without end, larger than any library, longer lists than asked
// for, a login redirected elsewhere, a server that stalls or trickles.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "core/http.h"
#include "emby/request.h"
#include "emby_fixture.h"
#include "support/hostile_server.h"

namespace tavrin::test {
namespace {

using namespace std::chrono_literals;

std::string deep_text(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

class HostileEmbyTest : public EmbyTest {
protected:
    static void SetUpTestSuite() { scale_http_time_limits_for_testing(0.02); }
    static void TearDownTestSuite() { scale_http_time_limits_for_testing(1.0); }

    // Logs in to the hostile server: the fake's account with its address.
    void log_in_to(const std::string& url) {
        Json settings = emby.logged_in_settings();
        settings["servers"][0]["lines"][0]["url"] = url;
        store(settings);
    }
    Json config_for(const std::string& url) const { return Json{{"embyServerUrl", url}, {"embyAccessToken", "t"}}; }

    HostileServer hostile;
};

TEST_F(HostileEmbyTest, BrokenRepliesFailTheRequestWithTheirReason) {
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
    struct Row {
        const char* path;
        RawReply reply;
        std::string error;
    };
    RawReply endless{{RawStep{head + "Transfer-Encoding: chunked\r\n\r\n"}}};
    endless.stream = [](size_t sent) {
        if (sent > kMaxJsonReplyBytes + (1 << 20)) return std::string();
        return "10000\r\n" + std::string(0x10000, ' ') + "\r\n";
    };
    const Row rows[] = {
        {"/cut", RawReply{{RawStep{head + "Content-Length: 500\r\n\r\n{\"Items\":["}}},
         "the server's reply was cut short: connection closed before the whole body arrived"},
        {"/chunk", RawReply{{RawStep{head + "Transfer-Encoding: chunked\r\n\r\nxyz\r\n{}\r\n0\r\n\r\n"}}},
         "the server's reply was cut short: connection failed while receiving the response"},
        {"/deep", raw_http(200, deep_text(100000)), "JSON nested deeper than 512 levels"},
        {"/huge", endless, "the server's reply is larger than 64 MiB"},
        {"/stall", RawReply{{RawStep{head + "Content-Length: 10\r\n\r\n{"}}, true},
         "the server's reply was cut short: " + std::string(kHttpStalled)},
    };
    hostile.start([&](const RawRequest& r) {
        for (const auto& row : rows)
            if (r.target == row.path) return row.reply;
        return raw_http(404, "");
    });
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        // 64 MiB take longer than the suite's shortened reply limit on a
        // busy machine; the size cap must be what ends that one.
        const bool huge = std::string_view(row.path) == "/huge";
        if (huge) scale_http_time_limits_for_testing(1.0);
        auto got = emby_fetch(config_for(hostile.url()), HttpMethod::Get, row.path);
        if (huge) scale_http_time_limits_for_testing(0.02);
        ASSERT_FALSE(got.ok());
        EXPECT_EQ(got.error().message(), row.error);
    }
}

// A reply cut short used to read as an empty success.
TEST_F(HostileEmbyTest, CommandsOverACutShortReplyFailInsteadOfSucceeding) {
    hostile.start([](const RawRequest&) {
        return RawReply{{RawStep{"HTTP/1.1 200 OK\r\nContent-Length: 900\r\n\r\n{\"Items\":[{\"Id\":\"m1\""}}};
    });
    log_in_to(hostile.url());
    const std::string cut = "the server's reply was cut short: connection closed before the whole body arrived";
    EXPECT_EQ(failure_message(call("set_favorite", Json{{"itemId", "m1"}, {"favorite", true}})),
              "Favorite failed: " + cut);
    EXPECT_NE(failure_message(call("get_emby_detail", Json{{"id", "m1"}})).find(cut), std::string::npos);
    EXPECT_NE(failure_message(call("get_emby_library_items", Json{{"limit", 24}})).find(cut), std::string::npos);
}

TEST_F(HostileEmbyTest, ADeeplyNestedDetailReplyIsRefusedNotACrash) {
    hostile.start(
        [](const RawRequest&) { return raw_http(200, "{\"Id\":\"m1\",\"People\":" + deep_text(100000) + "}"); });
    log_in_to(hostile.url());
    EXPECT_NE(failure_message(call("get_emby_detail", Json{{"id", "m1"}})).find("JSON nested deeper than 512 levels"),
              std::string::npos);
}

TEST_F(HostileEmbyTest, ListRepliesAreCutToTheCountAsked) {
    Json items = Json::array();
    for (int i = 0; i < 50; ++i) items.push_back(Json{{"Id", "m" + std::to_string(i)}, {"Type", "Movie"}});
    emby.on("GET", "/Items", Reply::json(Json{{"Items", items}, {"TotalRecordCount", 50}}));
    emby.on("GET", "/Latest", Reply::json(items));
    Json config = Json{{"embyServerUrl", emby.url()}, {"embyAccessToken", emby.token}};
    auto page = emby_fetch(config, HttpMethod::Get, "/Items?Recursive=true&Limit=5&Fields=Overview");
    ASSERT_TRUE(page.ok()) << page.error().message();
    EXPECT_EQ((*page)["Items"].size(), 5u);
    EXPECT_EQ((*page)["TotalRecordCount"], 50);
    auto latest = emby_fetch(config, HttpMethod::Get, "/Latest?Limit=3");
    ASSERT_TRUE(latest.ok());
    EXPECT_EQ(latest->size(), 3u);
    auto unlimited = emby_fetch(config, HttpMethod::Get, "/Items?Recursive=true");
    EXPECT_EQ((*unlimited)["Items"].size(), 50u);

    // Through a command: the page asked for 24.
    emby.on("GET", "/Users/" + emby.user_id + "/Items", Reply::json(Json{{"Items", items}, {"TotalRecordCount", 50}}));
    log_in();
    Json answer = call("get_emby_library_items", Json{{"limit", 24}});
    ASSERT_EQ(answer["ok"], true) << answer.dump();
    EXPECT_EQ(answer["data"]["items"].size(), 24u);
}

TEST_F(HostileEmbyTest, ALoginRedirectedToAnotherHostSendsItsPasswordNowhere) {
    HostileServer elsewhere;
    elsewhere.start([](const RawRequest&) { return raw_http(200, "{\"AccessToken\":\"x\",\"User\":{\"Id\":\"u\"}}"); });
    hostile.start([&](const RawRequest&) {
        return raw_http(307, "", "Location: " + elsewhere.url() + "/Users/AuthenticateByName\r\n");
    });
    Json answer = call("login_emby", Json{{"serverUrl", hostile.url()}, {"username", "alice"}, {"password", "secret"}});
    EXPECT_EQ(failure_message(answer), "Emby login failed: redirect to another origin refused: the request has a body");
    EXPECT_TRUE(elsewhere.requests().empty());
    EXPECT_EQ(value_str(stored_settings(), "activeServerId"), "");
}

TEST_F(HostileEmbyTest, AStalledServerFailsItsRequestInsteadOfHangingIt) {
    hostile.start([](const RawRequest&) { return RawReply{{}, true}; });
    log_in_to(hostile.url());
    EXPECT_EQ(failure_message(call("set_favorite", Json{{"itemId", "m1"}, {"favorite", true}})),
              std::string("Favorite failed: ") + kHttpStalled);
    Json login =
        call("test_emby_login", Json{{"serverUrl", hostile.url()}, {"username", "alice"}, {"password", "secret"}});
    EXPECT_EQ(failure_message(login), std::string("Emby login test failed: ") + kHttpStalled);
}

// Replies that trickle a few bytes at a time never stall, and would take
// about 3 s each here; their bounds (1.2 s for the head, 2.4 s for a JSON
// reply at this scale) end them with what was too slow.
RawReply trickled_head() {
    return RawReply{{RawStep{"HTTP/1.1 200 OK\r\n"}, RawStep{"X-Drip: 01234\r\n", 30ms, 100},
                     RawStep{"Content-Type: application/json\r\nContent-Length: 2\r\n\r\n{}"}}};
}
RawReply trickled_body() {
    return RawReply{{RawStep{"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 1006\r\n\r\n{\""},
                     RawStep{"0123456789", 30ms, 100}, RawStep{"\":1}"}}};
}
RawReply stalled() { return RawReply{{}, true}; }

TEST_F(HostileEmbyTest, TrickledRepliesFailWithWhatWasTooSlow) {
    struct Row {
        const char* name;
        RawReply reply;
        std::string error;
    };
    const Row rows[] = {
        {"head", trickled_head(), kHttpHeadersTooSlow},
        {"JSON body", trickled_body(), "the server's reply was cut short: " + std::string(kHttpReplyTooSlow)},
    };
    std::atomic<const Row*> current{nullptr};
    hostile.start([&](const RawRequest&) { return current.load()->reply; });
    log_in_to(hostile.url());
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        current = &row;
        EXPECT_EQ(failure_message(call("set_favorite", Json{{"itemId", "m1"}, {"favorite", true}})),
                  "Favorite failed: " + row.error);
        Json login =
            call("test_emby_login", Json{{"serverUrl", hostile.url()}, {"username", "alice"}, {"password", "secret"}});
        EXPECT_EQ(failure_message(login), "Emby login test failed: " + row.error);
    }
}

// Once a request of a command finds its server unable to answer (stalled,
// too slow, no reply), the command sends that server nothing more: it
// answers after one wait, not one per request. An error status is an
// answer and changes nothing; the next command asks again.
TEST_F(HostileEmbyTest, AServerThatCannotAnswerIsAskedOncePerCommand) {
    const std::string series_item = "/Users/" + emby.user_id + "/Items/s1?";
    struct Row {
        const char* name;
        const char* command;
        Json payload;  // null: none
        std::function<RawReply()> failing;
        size_t requests;  // per call
    };
    const Row rows[] = {
        // Favourites by flag, favourites by filter, the playlists.
        {"playlists, stalled", "get_default_playlists", nullptr, stalled, 1},
        {"playlists, head trickled", "get_default_playlists", nullptr, trickled_head, 1},
        {"playlists, JSON body trickled", "get_default_playlists", nullptr, trickled_body, 1},
        {"playlists, error status", "get_default_playlists", nullptr, [] { return raw_http(500, "down"); }, 3},
        // The series answers; its seasons stall; playback info, similar and
        // recent titles would follow.
        {"detail, stalled after the item", "get_emby_detail", Json{{"id", "s1"}}, stalled, 2},
    };
    std::atomic<const Row*> current{nullptr};
    hostile.start([&](const RawRequest& r) {
        if (r.target.starts_with(series_item)) return raw_http(200, R"({"Id":"s1","Type":"Series","Name":"S"})");
        return current.load()->failing();
    });
    log_in_to(hostile.url());
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        current = &row;
        const size_t before = hostile.requests().size();
        for (size_t call_count = 1; call_count <= 2; ++call_count) {
            Json answer = row.payload.is_null() ? call(row.command) : call(row.command, row.payload);
            EXPECT_EQ(answer["ok"], true) << answer.dump();
            std::vector<std::string> asked;
            for (const auto& seen : hostile.requests()) asked.push_back(seen.target);
            asked.erase(asked.begin(), asked.begin() + static_cast<std::ptrdiff_t>(before));
            EXPECT_EQ(asked.size(), row.requests * call_count) << ::testing::PrintToString(asked);
        }
    }
}

}  // namespace
}  // namespace tavrin::test
