/*
 * Lets a test run the Trakt commands against local HTTP servers. The TraktTest constructor puts
 * the addresses of its two FakeTrakt hosts and fixed client credentials into the sandbox
 * environment, then builds a dispatcher over the core and service command rows, and call() sends a
 * command through it. A request that reaches a host is matched to a handler installed with route()
 * or route_json(), and the host's server keeps it for later checks. Addresses the commands open
 * are collected in RecordingApp.
 */
#pragma once

// A fake Trakt deployment: a primary and a backup API host, each with the
// token endpoint, the account check and the calendar, and an application
// handle that records the addresses it is asked to open.

#include <functional>
#include <map>
#include <mutex>

#include "core/app_handle.h"
#include "core/dispatch.h"
#include "services/commands.h"
#include "services_fixture.h"

namespace tavrin::test {

class RecordingApp final : public AppHandle {
public:
    std::shared_ptr<Window> get_window(const std::string&) override { return nullptr; }
    Result<std::shared_ptr<Window>> create_window(const WindowSpec&) override { return Error("no windows"); }
    Result<void> emit(const std::string&, const Json&) override { return {}; }
    std::filesystem::path resource_dir() const override { return {}; }
    Result<void> open_url(const std::string& url) override {
        std::lock_guard lock(m_mutex);
        m_opened.push_back(url);
        return {};
    }
    std::vector<std::string> opened() {
        std::lock_guard lock(m_mutex);
        return m_opened;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_opened;
};

// One Trakt API host whose answers a test can change per route.
class FakeTrakt {
public:
    FakeTrakt() {
        auto dispatch = [this](const httplib::Request& req, httplib::Response& res) {
            // The handler is copied out under the lock and run after the lock is released, so a
            // slow handler holds up neither other requests nor a route() call from the test.
            Handler handler;
            {
                std::lock_guard lock(m_mutex);
                // The calendar path varies with the date: "GET /calendars" routes it.
                std::string path = req.path.rfind("/calendars/", 0) == 0 ? "/calendars" : req.path;
                auto it = m_routes.find(req.method + " " + path);
                if (it != m_routes.end()) handler = it->second;
            }
            if (handler) return handler(req, res);
            // A host without a matching route still answers, so a test that sets up one host sees
            // HTTP 404 from the other, not a refused connection.
            res.status = 404;
            res.set_content("{\"error\":\"not found\"}", "application/json");
        };
        server.get(R"(/.*)", dispatch);
        server.post(R"(/.*)", dispatch);
        server.start();
    }

    // The key is the method, a blank and the path without its query, as in "POST /oauth/token". A
    // second call with the same key replaces the handler, so an answer can change between two
    // commands.
    void route(const std::string& method_and_path, Handler handler) {
        std::lock_guard lock(m_mutex);
        m_routes[method_and_path] = std::move(handler);
    }
    void route_json(const std::string& method_and_path, Json body, int status = 200) {
        route(method_and_path,
              [body, status](const httplib::Request&, httplib::Response& res) { reply_json(res, body, status); });
    }
    RecordingServer server;

private:
    std::mutex m_mutex;
    std::map<std::string, Handler> m_routes;
};

class TraktTest : public ServicesTest {
protected:
    // The members are constructed before this body runs, so both servers already have an address
    // to put into the environment.
    TraktTest() {
        sandbox.set_env("TAVRIN_TRAKT_API_ROOT", primary.server.url());
        sandbox.set_env("TAVRIN_TRAKT_BACKUP_ROOT", backup.server.url());
        sandbox.set_env("TAVRIN_TRAKT_WEB_ROOT", "https://trakt.test");
        sandbox.set_env("TAVRIN_TRAKT_CLIENT_ID", "client-id");
        sandbox.set_env("TAVRIN_TRAKT_CLIENT_SECRET", "client-secret");
        std::vector<CommandSpec> rows = core_command_rows();
        for (CommandSpec& row : services_command_rows()) rows.push_back(std::move(row));
        registry = std::make_shared<CommandRegistry>(std::move(rows));
        dispatcher = std::make_unique<Dispatcher>(registry, app);
    }

    Json call(const std::string& command, Json payload = Json::object()) {
        auto outcome = dispatcher->call(command, Json{{"payload", std::move(payload)}});
        // A rejection comes from the dispatch itself. A command that fails in its own way still
        // returns a value, with ok false, which the test checks.
        EXPECT_FALSE(outcome.rejected) << outcome.rejection;
        return outcome.value;
    }

    // The fixed times put the expiry at 1700000000 + 7776000 = 1707776000.
    static Json token_reply(const std::string& access, const std::string& refresh = "refresh-2") {
        return {
            {"access_token", access}, {"refresh_token", refresh}, {"created_at", 1700000000}, {"expires_in", 7776000}};
    }
    static Json account(const std::string& name) { return {{"user", {{"username", name}}}}; }

    // A linked account as the settings page leaves it.
    static Json linked(Json extra = Json::object()) {
        Json doc = {{"traktEnabled", true},
                    {"traktAccessToken", "access-1"},
                    {"traktRefreshToken", "refresh-1"},
                    {"traktTokenCreatedAt", 1700000000},
                    {"traktExpiresIn", 7776000},
                    {"traktUsername", "alice"}};
        // Keys in extra replace the defaults one by one: linked({{"traktExpiresIn", 0}}) changes
        // the lifetime and keeps the tokens.
        doc.update(extra);
        return doc;
    }

    FakeTrakt primary;
    FakeTrakt backup;
    std::shared_ptr<RecordingApp> app = std::make_shared<RecordingApp>();
    std::shared_ptr<CommandRegistry> registry;
    std::unique_ptr<Dispatcher> dispatcher;
};

}  // namespace tavrin::test
