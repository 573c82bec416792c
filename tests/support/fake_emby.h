#pragma once

// A fake Emby media server for tests: cpp-httplib on 127.0.0.1 with an
// ephemeral port, started by the constructor.
//
// It answers from a small library model (items, views, playback info, user
// data, playlists) in the real API's shapes: single objects for a user's
// item and for UserData, {Items, TotalRecordCount} for queries, 204 for
// session reports. Requests other than the two public login requests need
// the model's token in X-Emby-Token.
//
// Scripted routes (on()) take precedence: matched on method, raw path (as
// sent, not decoded) and substrings of the raw query; the newest matching
// route wins. Every request is recorded with its raw target, headers, body
// and the moments it arrived and was answered.
//
// Beside it: dead_url() (a port held bound and never listening) and
// SilentListener (accepts connections and never answers).
//
// Threads: configure before the requests you expect; records may be read
// from any thread.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/json_util.h"

namespace httplib {
class Server;
}

namespace tavrin::test {

using Clock = std::chrono::steady_clock;

struct RecordedRequest {
    std::string method;
    std::string target;                                        // raw, as sent: path and query
    std::string path;                                          // raw path, before "?"
    std::string query;                                         // raw query after "?", "" when none
    std::vector<std::pair<std::string, std::string>> headers;  // sorted by name, as httplib keeps them
    std::string body;
    Clock::time_point received;
    Clock::time_point replied;

    bool has_header(std::string_view name) const;
    // The first value of that header (case-insensitive name), "" if none.
    std::string header(std::string_view name) const;
    // The body parsed as JSON (null when it is not JSON).
    Json json() const;
    // A decoded query value, nullopt when the key is absent.
    std::optional<std::string> param(std::string_view key) const;
};

struct Reply {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
    std::chrono::milliseconds delay{0};
    // Runs before the reply is sent (after the delay); a test can hold the
    // reply back on a latch here.
    std::function<void()> gate;

    static Reply json(const Json& value, int status = 200);
    static Reply text(int status, std::string body, std::string content_type = "text/plain; charset=utf-8");
    static Reply no_content(int status = 204);
    Reply& with_delay(std::chrono::milliseconds d) {
        delay = d;
        return *this;
    }
    Reply& with_gate(std::function<void()> g) {
        gate = std::move(g);
        return *this;
    }
};

using Responder = std::function<Reply(const RecordedRequest&)>;

class FakeEmby {
public:
    FakeEmby();
    ~FakeEmby();
    FakeEmby(const FakeEmby&) = delete;
    FakeEmby& operator=(const FakeEmby&) = delete;

    std::string url() const;
    int port() const { return m_port; }

    // The account and server the model answers for.
    std::string user_id = "user-1";
    std::string user_name = "alice";
    std::string password = "secret";
    std::string token = "token-1";
    std::string server_name = "Home Emby";
    std::string local_address = "http://192.168.1.10:8096";

    // The library model. Items are kept in insertion order.
    void add_item(Json item);
    void add_items(const std::vector<Json>& items);
    // Makes child a member of parent (box sets, playlists, views).
    void add_child(const std::string& parent_id, const std::string& child_id);
    void set_views(std::vector<Json> views);
    // The reply of POST /Items/{id}/PlaybackInfo; without one the item's own
    // MediaSources are answered.
    void set_playback_info(const std::string& item_id, Json reply);
    // The Items of GET /Items/{id}/Similar (default: none).
    void set_similar(const std::string& item_id, std::vector<Json> items);
    std::optional<Json> item(const std::string& id) const;

    // Scripted replies, ahead of the model. query_contains: substrings that
    // must all occur in the raw query.
    void on(std::string method, std::string path, Reply reply);
    void on(std::string method, std::string path, std::vector<std::string> query_contains, Reply reply);
    void on(std::string method, std::string path, std::vector<std::string> query_contains, Responder responder);
    void on(std::string method, std::string path, Responder responder);
    // Runs on the server's thread before every reply is sent, whatever
    // answers it (a test can hold all replies back here). Set it before
    // requests can arrive.
    void before_every_reply(std::function<void(const RecordedRequest&)> hook) { m_before_reply = std::move(hook); }

    std::vector<RecordedRequest> requests() const;
    // Requests whose raw path equals path (any method).
    std::vector<RecordedRequest> requests_to(std::string_view path) const;
    // Raw targets ("METHOD target") in arrival order.
    std::vector<std::string> targets() const;
    size_t request_count() const;
    void clear_requests();
    // Waits until at least n requests arrived (false after the limit).
    bool wait_for_requests(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

    // A logged-in profile on this server and a settings document with it as
    // the active server.
    Json profile(const std::string& id = "server-a", const std::string& line_id = "line-a",
                 const std::string& name = "Home") const;
    Json logged_in_settings(const std::string& id = "server-a") const;

private:
    struct Route {
        std::string method;
        std::string path;
        std::vector<std::string> query_contains;
        Responder responder;
    };

    Reply handle(const RecordedRequest& request);
    Reply model_reply(const RecordedRequest& request);
    Reply items_query(const RecordedRequest& request, const std::vector<Json>& pool);
    std::vector<Json> children_of(const std::string& parent_id) const;

    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
    int m_port = 0;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_arrived;
    std::vector<Json> m_items;
    std::vector<Json> m_views;
    std::map<std::string, std::vector<std::string>> m_children;
    std::map<std::string, Json> m_playback_info;
    std::map<std::string, std::vector<Json>> m_similar;
    std::vector<Route> m_routes;
    std::function<void(const RecordedRequest&)> m_before_reply;
    std::vector<RecordedRequest> m_requests;
    int m_next_playlist = 1;
};

// "http://127.0.0.1:{port}" of a port that was bound and closed again:
// connections are refused.
std::string dead_url();

// Accepts connections and never answers; keeps the bytes it received (to
// see a request exactly as it went out) and counts connections the peer
// has closed.
class SilentListener {
public:
    SilentListener();
    ~SilentListener();
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    std::string url() const;
    size_t accepted() const;
    size_t closed_by_peer() const;
    bool wait_accepted(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    bool wait_closed(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    // Everything received so far, all connections in arrival order.
    std::string received() const;
    bool wait_received(std::string_view needle, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

private:
    void run();

    int m_listen_fd = -1;
    int m_wake[2] = {-1, -1};
    int m_port = 0;
    std::thread m_thread;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    size_t m_accepted = 0;
    size_t m_closed = 0;
    std::string m_received;
};

// Builders of realistic server items.
namespace emby_items {

Json media_source(const std::string& id, const std::string& name = "1080p", const Json& extra = Json::object());
Json movie(const std::string& id, const std::string& name, int year = 2020, const Json& extra = Json::object());
Json series(const std::string& id, const std::string& name, int year = 2019, const Json& extra = Json::object());
Json season(const std::string& id, const std::string& series_id, int index, const Json& extra = Json::object());
Json episode(const std::string& id, const std::string& series_id, const std::string& season_id, int season_index,
             int index, const Json& extra = Json::object());
Json box_set(const std::string& id, const std::string& name);
Json playlist(const std::string& id, const std::string& name);
Json view(const std::string& id, const std::string& name, const std::string& collection_type = "movies",
          const Json& extra = Json::object());
Json person(const std::string& id, const std::string& name, const std::string& role = "",
            const std::string& type = "Actor");

}  // namespace emby_items

}  // namespace tavrin::test
