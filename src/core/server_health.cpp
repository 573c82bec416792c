/*
 * Keeps the first error per server in a mutex-guarded map, and a thread-local pointer to the
 * current map's owner, which scopes swap in and restore.
 */
#include "core/server_health.h"

namespace tavrin {
namespace {

thread_local std::shared_ptr<ServerHealth> t_health;

}  // namespace

std::optional<Error> ServerHealth::failure(const std::string& server) const {
    std::lock_guard lock(m_mutex);
    auto it = m_failures.find(server);
    if (it == m_failures.end()) return std::nullopt;
    return it->second;
}

void ServerHealth::record_failure(const std::string& server, const Error& error) {
    std::lock_guard lock(m_mutex);
    m_failures.emplace(server, error);
}

// Saves the old pointer before replacing it, so scopes must end in reverse order, on their own
// thread.
ServerHealthScope::ServerHealthScope(std::shared_ptr<ServerHealth> health) : m_previous(std::move(t_health)) {
    t_health = std::move(health);
}

ServerHealthScope::~ServerHealthScope() { t_health = std::move(m_previous); }

const std::shared_ptr<ServerHealth>& ServerHealthScope::current() { return t_health; }

}  // namespace tavrin
