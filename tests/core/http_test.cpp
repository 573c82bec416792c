#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/http.h"
#include "support/fake_server.h"

namespace tavrin {
namespace {

using namespace std::chrono_literals;

struct Recorded {
    std::string method;
    std::string path;
    httplib::Headers headers;
    std::string body;

    bool has(const std::string& name) const { return headers.count(name) > 0; }
    std::string get(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? "<absent>" : it->second;
    }
};

// A loopback service that records every request and can hold a reply back
// until the test lets it go (so no test depends on a sleep being long enough).
class Service {
public:
    Service() {
        auto& s = m_fake.server();
        auto record = [this](const httplib::Request& req) {
            std::lock_guard lock(m_mutex);
            m_requests.push_back({req.method, req.path, req.headers, req.body});
        };
        auto echo = [record](const httplib::Request& req, httplib::Response& res) {
            record(req);
            res.set_content("ok", "text/plain");
        };
        s.Get("/echo", echo);
        s.Post("/echo", echo);
        s.Put("/echo", echo);
        s.Delete("/echo", echo);
        s.Get("/slow", [this, record](const httplib::Request& req, httplib::Response& res) {
            record(req);
            m_arrived = true;
            hold();
            res.set_content("late", "text/plain");
        });
        s.Get("/slow-body", [this](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("text/plain", [this](size_t, httplib::DataSink& sink) {
                sink.write("part", 4);
                hold();
                sink.done();
                return true;
            });
        });
        s.Get(R"(/r/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
            int left = std::stoi(req.matches[1]);
            if (left == 0) res.set_content("done", "text/plain");
            else res.set_redirect("/r/" + std::to_string(left - 1));
        });
        s.Get("/to-file",
              [](const httplib::Request&, httplib::Response& res) { res.set_redirect("file:///etc/passwd"); });
        s.Get("/same", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/echo"); });
        auto moved = [](const httplib::Request& req, httplib::Response& res) {
            res.set_redirect("/echo", std::stoi(req.matches[1]));
        };
        s.Post(R"(/moved/(\d+))", moved);
        s.Put(R"(/moved/(\d+))", moved);
        s.Delete(R"(/moved/(\d+))", moved);
        s.Get("/gbk", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("\xD6\xD0\xCE\xC4", "text/plain; charset=GBK");
        });
        m_fake.start();
    }
    ~Service() { release(); }

    httplib::Server& server() { return m_fake.server(); }
    std::string url(const std::string& path) const { return m_fake.url() + path; }
    int port() const { return m_fake.port(); }
    bool arrived() const { return m_arrived; }
    void release() { m_released = true; }

    std::vector<Recorded> requests() {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }

private:
    void hold() {
        for (int i = 0; i < 1000 && !m_released; ++i) std::this_thread::sleep_for(10ms);
    }

    std::mutex m_mutex;
    std::vector<Recorded> m_requests;
    std::atomic<bool> m_arrived{false};
    std::atomic<bool> m_released{false};
    test::FakeServer m_fake;  // last: stopped before the members its handlers use
};

// Takes one request and keeps its bytes as they came off the wire: the fake
// service's parser drops headers whose value is empty.
class RawListener {
public:
    RawListener() {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        bind(m_fd, reinterpret_cast<sockaddr*>(&addr), len);
        listen(m_fd, 1);
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len);
        m_port = ntohs(addr.sin_port);
        m_thread = std::thread([this] {
            int conn = accept(m_fd, nullptr, nullptr);
            if (conn < 0) return;
            char buf[4096];
            while (m_request.find("\r\n\r\n") == std::string::npos) {
                ssize_t n = read(conn, buf, sizeof buf);
                if (n <= 0) break;
                m_request.append(buf, n);
            }
            const char reply[] = "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n";
            (void)!write(conn, reply, sizeof reply - 1);
            close(conn);
        });
    }
    ~RawListener() {
        shutdown(m_fd, SHUT_RDWR);
        if (m_thread.joinable()) m_thread.join();
        close(m_fd);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/"; }
    // Valid once the request's answer has come back.
    const std::string& request() const { return m_request; }

private:
    int m_fd = -1;
    int m_port = 0;
    std::string m_request;
    std::thread m_thread;
};

class HttpTest : public ::testing::Test {
protected:
    // No proxy stands between curl and the local servers: the test main
    // cleared the proxy variables before any thread started.

    static HttpRequest get(std::string url) {
        HttpRequest request;
        request.url = std::move(url);
        return request;
    }

    Service m_service;
};

TEST_F(HttpTest, UserAgentAndTimeoutFollowTheSetUp) {
    auto outside = http_client();
    ASSERT_TRUE(outside.ok());
    EXPECT_EQ(outside->timeout(), 20s);
    EXPECT_EQ(HttpClient::long_transfer().timeout(), 0ms);

    ASSERT_TRUE(outside->send(get(m_service.url("/echo"))).ok());
    ASSERT_TRUE(HttpClient::long_transfer().send(get(m_service.url("/echo"))).ok());
    auto seen = m_service.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].get("User-Agent"), "Tavrin/0.1.3 (Windows)");
    EXPECT_FALSE(seen[1].has("User-Agent"));
    EXPECT_EQ(seen[1].get("Accept"), "*/*");
}

TEST_F(HttpTest, HeadersAndMethodsAreSentAsGiven) {
    RawListener raw;
    HttpRequest request = get(raw.url());
    request.method = "DELETE";
    request.headers = {{"X-Emby-Token", ""}, {"X-Emby-Authorization", "MediaBrowser Client=\"Tavrin\""}};
    auto deleted = HttpClient().send(request);
    ASSERT_TRUE(deleted.ok()) << deleted.error().message();
    EXPECT_EQ(deleted->status, 204);
    const std::string& wire = raw.request();
    EXPECT_TRUE(wire.starts_with("DELETE / HTTP/1.1\r\n")) << wire;
    EXPECT_NE(wire.find("\r\nX-Emby-Token:\r\n"), std::string::npos) << wire;
    EXPECT_NE(wire.find("\r\nX-Emby-Authorization: MediaBrowser Client=\"Tavrin\"\r\n"), std::string::npos);
    EXPECT_EQ(wire.find("Expect"), std::string::npos);

    HttpRequest post = get(m_service.url("/echo"));
    post.method = "POST";
    post.body = "{\"a\":1}";
    ASSERT_TRUE(HttpClient().send(post).ok());
    auto seen = m_service.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].body, "{\"a\":1}");
    EXPECT_FALSE(seen[0].has("Content-Type")) << "curl's form type must not be added";
}

TEST_F(HttpTest, HeaderValuesWithLineBreaksOrNulAreRefusedBeforeSending) {
    for (std::string value :
         {std::string("a\r\nX-Injected: 1"), std::string("a\nb"), std::string("a\rb"), std::string("a\0b", 3)}) {
        HttpRequest request = get(m_service.url("/echo"));
        request.headers = {{"X-Emby-Token", value}};
        auto sent = HttpClient().send(request);
        ASSERT_FALSE(sent.ok());
        EXPECT_EQ(sent.error().message().find(value), std::string::npos);
    }
    EXPECT_TRUE(m_service.requests().empty());
}

TEST_F(HttpTest, TotalTimeoutEndsAWaitForTheReply) {
    HttpClient client = HttpClient::outside_service();
    client.set_timeout(200ms);
    auto sent = client.send(get(m_service.url("/slow")));
    ASSERT_FALSE(sent.ok());
    EXPECT_EQ(sent.error().kind(), ErrorKind::TimedOut);
}

TEST_F(HttpTest, TimeoutDuringTheBodyKeepsTheStatus) {
    HttpClient client;
    client.set_timeout(300ms);
    auto sent = client.send(get(m_service.url("/slow-body")));
    ASSERT_TRUE(sent.ok()) << sent.error().message();
    EXPECT_EQ(sent->status, 200);
    ASSERT_TRUE(sent->body_error.has_value());
    EXPECT_EQ(sent->body_error->message(), kHttpTimedOut);
    EXPECT_EQ(sent->body_error->kind(), ErrorKind::TimedOut);
    EXPECT_EQ(sent->body, "");
}

TEST_F(HttpTest, HeaderTimeoutBoundsOnlyTheWaitForHeaders) {
    HttpRequest slow = get(m_service.url("/slow"));
    slow.header_timeout = 200ms;
    auto sent = HttpClient().send(slow);
    ASSERT_FALSE(sent.ok());
    EXPECT_EQ(sent.error().kind(), ErrorKind::HeaderTimedOut);

    // Headers come at once; the body outlasts the header limit and still arrives.
    HttpRequest slow_body = get(m_service.url("/slow-body"));
    slow_body.header_timeout = 300ms;
    std::thread releaser([&] {
        std::this_thread::sleep_for(800ms);
        m_service.release();
    });
    auto whole = HttpClient().send(slow_body);
    releaser.join();
    ASSERT_TRUE(whole.ok()) << whole.error().message();
    EXPECT_EQ(whole->body, "part");
    EXPECT_FALSE(whole->body_error.has_value());
}

TEST_F(HttpTest, CancelFromAnotherThreadAbandonsTheRequest) {
    HttpRequest request = get(m_service.url("/slow"));
    request.cancel = std::make_shared<CancelToken>();
    std::thread canceller([&] {
        while (!m_service.arrived()) std::this_thread::sleep_for(5ms);
        request.cancel->cancel();
    });
    auto sent = HttpClient::long_transfer().send(request);
    canceller.join();
    ASSERT_FALSE(sent.ok());
    EXPECT_EQ(sent.error().kind(), ErrorKind::Cancelled);
}

TEST_F(HttpTest, RedirectChainsStopAfterTen) {
    auto ten = HttpClient().send(get(m_service.url("/r/10")));
    ASSERT_TRUE(ten.ok()) << ten.error().message();
    EXPECT_EQ(ten->body, "done");
    EXPECT_EQ(ten->final_url, m_service.url("/r/0"));

    auto eleven = HttpClient().send(get(m_service.url("/r/11")));
    ASSERT_FALSE(eleven.ok());
    EXPECT_EQ(eleven.error().message(), "too many redirects");
}

TEST_F(HttpTest, RedirectToANonHttpAddressIsRefused) {
    auto sent = HttpClient().send(get(m_service.url("/to-file")));
    ASSERT_FALSE(sent.ok());
    EXPECT_EQ(sent.error().message().find("passwd"), std::string::npos);
    auto direct = HttpClient().send(get("file:///etc/passwd"));
    ASSERT_FALSE(direct.ok());
}

TEST_F(HttpTest, RedirectsRewriteTheMethodLikeBrowsers) {
    struct Row {
        int status;
        const char* method;
        const char* then;
        bool body_kept;
    };
    const Row rows[] = {
        {301, "POST", "GET", false}, {302, "POST", "GET", false}, {302, "DELETE", "DELETE", false},
        {303, "PUT", "GET", false},  {307, "POST", "POST", true}, {308, "PUT", "PUT", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.status) + " " + row.method);
        HttpRequest request = get(m_service.url("/moved/" + std::to_string(row.status)));
        request.method = row.method;
        request.headers = {{"Content-Type", "application/json"}};
        if (row.body_kept || std::string(row.method) != "DELETE") request.body = "{}";
        auto before = m_service.requests().size();
        auto sent = HttpClient().send(request);
        ASSERT_TRUE(sent.ok()) << sent.error().message();
        auto seen = m_service.requests();
        ASSERT_EQ(seen.size(), before + 1);
        EXPECT_EQ(seen.back().method, row.then);
        if (row.body_kept) {
            EXPECT_EQ(seen.back().body, "{}");
            EXPECT_EQ(seen.back().get("Content-Type"), "application/json");
        } else if (std::string(row.then) == "GET") {
            EXPECT_EQ(seen.back().body, "");
            EXPECT_FALSE(seen.back().has("Content-Type"));
        }
    }
}

TEST_F(HttpTest, TokenStaysWithItsOrigin) {
    Service other;
    m_service.server().Get(
        "/cross", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(other.url("/echo")); });
    auto request = [](std::string url) {
        HttpRequest r = get(std::move(url));
        r.headers = {{"X-Emby-Token", "secret"}, {"Authorization", "Bearer t"}, {"Content-Type", "application/json"}};
        r.origin_bound_headers = {"x-emby-token"};
        return r;
    };
    ASSERT_TRUE(HttpClient().send(request(m_service.url("/same"))).ok());
    ASSERT_TRUE(HttpClient().send(request(m_service.url("/cross"))).ok());

    auto same = m_service.requests();
    ASSERT_EQ(same.size(), 1u);
    EXPECT_EQ(same[0].get("X-Emby-Token"), "secret");
    EXPECT_EQ(same[0].get("Authorization"), "Bearer t");
    auto crossed = other.requests();
    ASSERT_EQ(crossed.size(), 1u);
    EXPECT_FALSE(crossed[0].has("X-Emby-Token"));
    EXPECT_FALSE(crossed[0].has("Authorization"));
    EXPECT_EQ(crossed[0].get("Content-Type"), "application/json");
}

TEST_F(HttpTest, ErrorsNeverShowTheAddress) {
    int closed_port;
    {
        test::FakeServer gone;
        gone.start();
        closed_port = gone.port();
    }
    const std::string secret_url = "http://127.0.0.1:" + std::to_string(closed_port) + "/emby/Users?api_key=s3cr3t";
    auto refused = HttpClient().send(get(secret_url));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind(), ErrorKind::Unreachable);  // no reply at all
    EXPECT_EQ(refused.error().message().find("s3cr3t"), std::string::npos);
    EXPECT_EQ(refused.error().message().find(std::to_string(closed_port)), std::string::npos);

    for (const char* bad : {"", "/emby/Items", "http://exa mple.com/?api_key=s3cr3t"}) {
        auto sent = HttpClient().send(get(bad));
        ASSERT_FALSE(sent.ok());
        EXPECT_EQ(sent.error().message().find("s3cr3t"), std::string::npos);
    }
}

TEST_F(HttpTest, ResponseTextUsesTheCharsetOfTheReply) {
    auto sent = HttpClient().send(get(m_service.url("/gbk")));
    ASSERT_TRUE(sent.ok());
    EXPECT_EQ(sent->content_type(), "text/plain; charset=GBK");
    EXPECT_EQ(sent->header("content-type"), "text/plain; charset=GBK");
    EXPECT_EQ(sent->text(), "中文");
}

}  // namespace
}  // namespace tavrin
