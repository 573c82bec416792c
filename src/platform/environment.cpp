/*
 * Reads consult a mutex-guarded table of overrides before the real environment, and
 * child_environment() folds that table into the block for started programs. spawn_searching_path()
 * gets its candidates from search_path_candidates(), which reads PATH through env(), so overriding
 * PATH also changes which program starts. Nothing here writes the real environment.
 */
#include "platform/environment.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>

extern char** environ;

namespace tavrin::platform {
namespace {

struct OverrideTable {
    std::mutex mutex;
    // A nullopt value is still an entry: it hides a variable that the real environment has.
    // std::less<> lets env() look up a string_view without building a string.
    std::map<std::string, std::optional<std::string>, std::less<>> values;
    // Lets the program, which never overrides anything, skip the lock.
    std::atomic<bool> any{false};
};

OverrideTable& table() {
    static OverrideTable* t = new OverrideTable();  // never destroyed: read until the very end
    return *t;
}

std::string_view name_of(std::string_view entry) { return entry.substr(0, entry.find('=')); }

}  // namespace

std::optional<std::string> env(std::string_view name) {
    OverrideTable& t = table();
    if (t.any.load(std::memory_order_acquire)) {
        std::lock_guard lock(t.mutex);
        if (auto it = t.values.find(name); it != t.values.end()) return it->second;
    }
    const char* v = std::getenv(std::string(name).c_str());
    if (!v) return std::nullopt;
    return std::string(v);
}

void set_env_override(const std::string& name, std::optional<std::string> value) {
    // Silently ignored: an entry "A=B" with the value "c" would reach a child as A with the value
    // "B=c".
    if (name.empty() || name.find('=') != std::string::npos) return;
    OverrideTable& t = table();
    std::lock_guard lock(t.mutex);
    t.values[name] = std::move(value);
    t.any.store(true, std::memory_order_release);
}

void clear_env_override(const std::string& name) {
    OverrideTable& t = table();
    std::lock_guard lock(t.mutex);
    t.values.erase(name);
    // Updated under the lock, so the flag drops only when the last override is gone.
    t.any.store(!t.values.empty(), std::memory_order_release);
}

std::optional<std::optional<std::string>> env_override(const std::string& name) {
    OverrideTable& t = table();
    std::lock_guard lock(t.mutex);
    // The outer optional is engaged even when the stored value is nullopt, which keeps "overridden
    // as unset" apart from "not overridden".
    if (auto it = t.values.find(name); it != t.values.end()) return it->second;
    return std::nullopt;
}

std::vector<std::pair<std::string, std::optional<std::string>>> env_overrides() {
    OverrideTable& t = table();
    std::lock_guard lock(t.mutex);
    return {t.values.begin(), t.values.end()};
}

char** EnvironmentBlock::envp() {
    m_pointers.clear();
    for (auto& entry : m_entries) m_pointers.push_back(entry.data());
    m_pointers.push_back(nullptr);
    return m_pointers.data();
}

EnvironmentBlock child_environment(const std::vector<std::string>& without) {
    auto overrides = env_overrides();
    // Overridden names are left out of the copied part too, so the loop over the overrides adds
    // the new value without leaving a second entry of that name.
    auto dropped = [&](std::string_view name) {
        if (std::find(without.begin(), without.end(), name) != without.end()) return true;
        return std::any_of(overrides.begin(), overrides.end(), [&](const auto& o) { return o.first == name; });
    };
    std::vector<std::string> entries;
    for (char** e = environ; e && *e; ++e)
        if (!dropped(name_of(*e))) entries.emplace_back(*e);
    for (const auto& [name, value] : overrides)
        if (value && std::find(without.begin(), without.end(), name) == without.end())
            entries.push_back(name + "=" + *value);
    return EnvironmentBlock(std::move(entries));
}

std::vector<std::string> search_path_candidates(const std::string& program) {
    if (program.empty()) return {};
    if (program.find('/') != std::string::npos) return {program};
    std::string path = env("PATH").value_or("/bin:/usr/bin");
    std::vector<std::string> out;
    // With PATH "/a::/b" and program "x" this yields "/a/x", "x", "/b/x". A PATH that is set but
    // empty yields just "x", not the default folders.
    size_t start = 0;
    while (true) {
        size_t colon = path.find(':', start);
        std::string folder = path.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        out.push_back(folder.empty() ? program : folder + "/" + program);
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    return out;
}

int spawn_searching_path(pid_t* pid, const std::string& program, const posix_spawn_file_actions_t* actions,
                         const posix_spawnattr_t* attr, char* const argv[], char* const envp[]) {
    int rc = ENOENT;
    // Remembered because a later folder's ENOENT overwrites rc: EACCES followed by ENOENT must
    // still end as EACCES. Errors other than a missing or unusable file stop the search at once.
    bool denied = false;
    for (const auto& candidate : search_path_candidates(program)) {
        rc = ::posix_spawn(pid, candidate.c_str(), actions, attr, argv, envp);
        if (rc == 0) return 0;
        if (rc == EACCES) denied = true;
        else if (rc != ENOENT && rc != ENOTDIR) return rc;
    }
    return denied ? EACCES : ENOENT;
}

}  // namespace tavrin::platform
