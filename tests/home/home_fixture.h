#pragma once

// The frame of the home and aggregation tests: a settings sandbox, two live
// fake media servers, a fake TMDB, and the real dispatch with the core and
// media-server command bodies.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/dispatch.h"
#include "core/json_util.h"
#include "support/fake_emby.h"
#include "support/sandbox.h"

namespace tavrin::test {

// Holds replies back until released (at the latest when it goes away), so
// a "slow" server costs the test nothing once the test is done with it.
class Hold {
public:
    ~Hold() { release(); }
    void release();
    // A gate for Reply::with_gate.
    std::function<void()> gate();

private:
    std::shared_ptr<std::mutex> m_mutex = std::make_shared<std::mutex>();
    std::shared_ptr<std::condition_variable> m_cv = std::make_shared<std::condition_variable>();
    std::shared_ptr<bool> m_released = std::make_shared<bool>(false);
};

// Shows requests in flight together without timing them: requests that
// arrive() are counted as they come in, and a reply held on gate(n) waits
// until n have come (at most `limit`, so a program that asks one after
// another fails the test instead of hanging it). met() tells whether every
// gate saw its count.
class Rendezvous {
public:
    explicit Rendezvous(std::chrono::milliseconds limit = std::chrono::seconds(5))
        : m_state(std::make_shared<State>()) {
        m_state->limit = limit;
    }
    // A responder that counts the request and answers reply.
    Responder arrive(Reply reply);
    std::function<void()> gate(size_t n);
    bool met() const;
    size_t arrived() const;

private:
    struct State {
        std::mutex mutex;
        std::condition_variable cv;
        size_t arrived = 0;
        bool missed = false;
        std::chrono::milliseconds limit{0};
    };
    std::shared_ptr<State> m_state;
};

inline constexpr const char* kUserKey = "0123456789abcdef0123456789abcdef";
inline constexpr const char* kDefaultKey = "fedcba9876543210fedcba9876543210";

class HomeTest : public ::testing::Test {
protected:
    HomeTest();

    // The answer of a resolved call (payload wrapped as the page does); a
    // rejection fails the test.
    Json call(const std::string& command, std::optional<Json> payload = std::nullopt);
    Json store(Json patch);
    std::vector<std::string> log_lines() const;
    size_t log_lines_containing(std::string_view text) const;

    // Profiles: a and b live (b with its own token), one whose address is
    // dead, one that never logged in, and one without id, name or lines.
    Json dead_profile() const;
    Json new_profile() const;
    void store_all_servers();

    // TMDB answers `movies` daily movie trends and `shows` TV trends.
    void serve_tmdb(int movies, int shows);

    Sandbox sandbox;
    FakeEmby a;
    FakeEmby b;
    FakeEmby tmdb;
    // Last, so held replies are released before the servers stop.
    Hold hold;

private:
    std::unique_ptr<Dispatcher> m_dispatcher;
};

// The ids of a list of records, in order.
std::vector<std::string> ids_of(const Json& records);
std::string failure_message(const Json& answer);

}  // namespace tavrin::test
