#pragma once

// Shared pieces of the outside-service tests: a fake HTTP host that records
// what it was asked, and a fixture with a private settings folder whose
// service hosts and credentials are cleared (each test points them where
// it wants through the environment, as a deployment would).

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/json_util.h"
#include "support/fake_server.h"
#include "support/sandbox.h"

namespace tavrin::test {

struct Recorded {
    std::string method;
    std::string path;
    std::string target;  // path and raw query, as sent
    std::string body;
    httplib::Headers headers;
    httplib::Params params;

    std::string header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
    bool has_header(const std::string& name) const { return headers.count(name) > 0; }
    std::string param(const std::string& name) const {
        auto it = params.find(name);
        return it == params.end() ? std::string() : it->second;
    }
    bool has_param(const std::string& name) const { return params.count(name) > 0; }
};

using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

// A FakeServer that records every request of its handlers (body included)
// before the handler runs.
class RecordingServer {
public:
    RecordingServer() {
        // Kept-alive client connections each hold a server thread; give the
        // fan-out tests room.
        m_fake.server().new_task_queue = [] { return new httplib::ThreadPool(32); };
    }

    void get(const std::string& pattern, Handler handler) {
        m_fake.server().Get(pattern, recorded(std::move(handler)));
    }
    void post(const std::string& pattern, Handler handler) {
        m_fake.server().Post(pattern, recorded(std::move(handler)));
    }
    void start() { m_fake.start(); }
    std::string url() const { return m_fake.url(); }

    std::vector<Recorded> requests() const {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }
    std::vector<Recorded> requests_to(const std::string& path) const {
        std::vector<Recorded> out;
        for (auto& r : requests())
            if (r.path == path) out.push_back(r);
        return out;
    }

private:
    Handler recorded(Handler handler) {
        return [this, handler = std::move(handler)](const httplib::Request& req, httplib::Response& res) {
            {
                std::lock_guard lock(m_mutex);
                m_requests.push_back({req.method, req.path, req.target, req.body, req.headers, req.params});
            }
            handler(req, res);
        };
    }

    FakeServer m_fake;
    mutable std::mutex m_mutex;
    std::vector<Recorded> m_requests;
};

inline void reply_json(httplib::Response& res, const Json& body, int status = 200) {
    res.status = status;
    res.set_content(dump_json(body), "application/json");
}

class ServicesTest : public ::testing::Test {
protected:
    ServicesTest() {
        for (const char* name : {"TAVRIN_TMDB_API_ROOT", "TAVRIN_TMDB_IMAGE_ROOT", "TAVRIN_TRAKT_API_ROOT",
                                 "TAVRIN_TRAKT_BACKUP_ROOT", "TAVRIN_TRAKT_WEB_ROOT"})
            sandbox.set_env(name, "http://127.0.0.1:9");  // the discard port: nothing answers
        sandbox.set_env("TAVRIN_TMDB_IMAGE_ROOT", "https://img.test");
        sandbox.set_env("TAVRIN_TMDB_DEFAULT_KEY", "");
        sandbox.set_env("TAVRIN_TRAKT_CLIENT_ID", "");
        sandbox.set_env("TAVRIN_TRAKT_CLIENT_SECRET", "");
    }

    void write_settings(const Json& document) { write_file(sandbox.settings_file(), dump_json(document, 2)); }
    Json stored_settings() const { return parse_json(read_file(sandbox.settings_file())).value_or(Json()); }
    std::string log_text() const { return read_file(sandbox.data_dir() / "logs" / "tavrin.log"); }

    // A settings document with one logged-in media server.
    static Json logged_in(Json extra = Json::object()) {
        Json doc = {
            {"activeServerId", "s1"},
            {"servers", Json::array({{{"id", "s1"},
                                      {"username", "u"},
                                      {"userId", "u1"},
                                      {"accessToken", "emby-token"},
                                      {"activeLineId", "l1"},
                                      {"lines", Json::array({{{"id", "l1"}, {"url", "http://127.0.0.1:9"}}})}}})}};
        doc.update(extra);
        return doc;
    }

    Sandbox sandbox;
};

}  // namespace tavrin::test
