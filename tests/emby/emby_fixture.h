#pragma once

// The frame of the media-server command tests: a settings sandbox, one fake
// Emby server and the real dispatch with the core and media-server command
// bodies, its events recorded.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/dispatch.h"
#include "core/json_util.h"
#include "support/fake_emby.h"
#include "support/sandbox.h"

namespace tavrin::test {

class EmbyTest : public ::testing::Test {
protected:
    EmbyTest();

    // The answer of a resolved call; a rejection fails the test.
    Json call(const std::string& command, std::optional<Json> payload = std::nullopt);
    CallOutcome call_raw(const std::string& command, std::optional<Json> args);

    // Merges a patch into the stored settings.
    Json store(Json patch);
    void log_in() { store(emby.logged_in_settings()); }
    Json stored_settings() const;

    std::vector<std::string> log_lines() const;
    std::vector<std::pair<std::string, Json>> events() const;

    Sandbox sandbox;
    FakeEmby emby;

private:
    mutable std::mutex m_mutex;
    std::vector<std::pair<std::string, Json>> m_events;
    std::unique_ptr<Dispatcher> m_dispatcher;
};

// The message of a failure envelope; "" (and a test failure) for anything else.
std::string failure_message(const Json& answer);

}  // namespace tavrin::test
