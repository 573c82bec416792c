#pragma once

// What one command has learnt about the servers it talks to. Once a request
// to a server has failed in a way that says the server cannot answer now
// (no reply at all, stalled, too slow), the command's further requests to
// that server fail at once with the same error instead of waiting out the
// same failure again: a page call over a dead server costs one wait, not
// one per request. Other servers and other commands are not affected.
//
// The dispatcher gives every command body its own ServerHealth, made
// current on the body's thread; the runtime carries the current one into
// every task spawned from there, so requests made on helper threads share
// it. Outside a command there is none and nothing is remembered.
//
// Threads: a ServerHealth may be used from any thread.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/result.h"

namespace tavrin {

class ServerHealth {
public:
    // The failure recorded for that server address, if any.
    std::optional<Error> failure(const std::string& server) const;
    // Records a failure; the first one recorded for a server stays.
    void record_failure(const std::string& server, const Error& error);

private:
    mutable std::mutex m_mutex;
    std::map<std::string, Error> m_failures;
};

// While it lives, health is this thread's current one (nullptr: none).
// Scopes nest; the previous one returns.
class ServerHealthScope {
public:
    explicit ServerHealthScope(std::shared_ptr<ServerHealth> health);
    ~ServerHealthScope();
    ServerHealthScope(const ServerHealthScope&) = delete;
    ServerHealthScope& operator=(const ServerHealthScope&) = delete;

    // This thread's current ServerHealth, nullptr when none.
    static const std::shared_ptr<ServerHealth>& current();

private:
    std::shared_ptr<ServerHealth> m_previous;
};

}  // namespace tavrin
