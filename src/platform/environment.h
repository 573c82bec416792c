#pragma once

// The program's view of its environment variables. Every read of the
// program goes through env(): a process-wide table of overrides first, then
// the real environment. Changing the real environment (setenv) is undefined
// behaviour once other threads may read it, so whoever needs other values
// while threads run (the tests) puts them in the table instead. Children
// the program starts get the same view (child_environment()).
//
// Threads: every function may be called from any thread.

#include <spawn.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::platform {

// The value of a variable, nullopt when unset (or overridden as unset).
std::optional<std::string> env(std::string_view name);

// Overrides name: a value, or nullopt for "unset".
void set_env_override(const std::string& name, std::optional<std::string> value);
// name reads the real environment again.
void clear_env_override(const std::string& name);
// The override of name: nullopt when there is none, else the overriding
// value (itself nullopt for "unset").
std::optional<std::optional<std::string>> env_override(const std::string& name);
// Every override, in name order.
std::vector<std::pair<std::string, std::optional<std::string>>> env_overrides();

// An environment block for execve/posix_spawn: the real environment with
// the overrides applied, less the names in without.
class EnvironmentBlock {
public:
    explicit EnvironmentBlock(std::vector<std::string> entries) : m_entries(std::move(entries)) {}
    const std::vector<std::string>& entries() const { return m_entries; }
    // NULL-terminated; valid until the block changes or goes away.
    char** envp();

private:
    std::vector<std::string> m_entries;  // "NAME=value"
    std::vector<char*> m_pointers;
};
EnvironmentBlock child_environment(const std::vector<std::string>& without = {});

// The paths a PATH search tries for program, in order: program itself when
// it has a "/", else program in each PATH folder read through env() (an
// empty entry is the working folder; "/bin:/usr/bin" without PATH).
std::vector<std::string> search_path_candidates(const std::string& program);

// posix_spawnp with PATH read through env() (posix_spawnp reads the real
// one): program itself when it has a "/", else the first PATH folder that
// holds it (an empty entry is the working folder; "/bin:/usr/bin" without
// PATH). The error as from posix_spawnp, EACCES when only unusable files
// were found.
int spawn_searching_path(pid_t* pid, const std::string& program, const posix_spawn_file_actions_t* actions,
                         const posix_spawnattr_t* attr, char* const argv[], char* const envp[]);

}  // namespace tavrin::platform
