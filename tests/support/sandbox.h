#pragma once

// A private home for one test: temporary LOCALAPPDATA, HOME, XDG_* folders
// and cleared proxies, restored when the sandbox goes away.
//
// The variables are the program's environment overrides
// (platform/environment.h), never the real environment: the program's
// worker pool, fake servers and curl may be running while a test sets them,
// and setenv racing getenv is undefined behaviour. The program's reads and
// every child it starts see them; so do the children the tests start
// through run_shell(), spawn_with_environment() or ChildProcess.

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tavrin::test {

class Sandbox {
public:
    Sandbox();
    ~Sandbox();
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    const std::filesystem::path& root() const { return m_root; }
    // LOCALAPPDATA/Tavrin
    std::filesystem::path data_dir() const { return m_root / "local" / "Tavrin"; }
    std::filesystem::path settings_file() const { return data_dir() / "tavrin-config.json"; }

    // Sets (or with nullopt unsets) a variable until the sandbox ends.
    void set_env(const std::string& name, std::optional<std::string> value);

private:
    std::filesystem::path m_root;
    // The override each name had before (outer nullopt: none).
    std::map<std::string, std::optional<std::optional<std::string>>> m_saved;
};

// Once in main(), before any thread: the real environment every test
// process needs for what reads it behind the overrides' back (libcurl's
// proxy variables: none, and never for 127.0.0.1).
void prepare_process_environment();

// For a child just forked to run GTK or WebKit in-process (one thread, so
// setenv is safe there): copies the overrides into the real environment,
// which those libraries read directly.
void adopt_env_overrides();

// Runs body in a forked child that first adopts the overrides, for code
// that reads the real environment itself (GTK, WebKit, libc's TZ), and
// returns what body returned, empty when the child ended without a word.
// status, when given, gets the child's wait status (-1 when no child ran).
std::string output_of_child(const std::function<std::string()>& body, int* status = nullptr);

// /bin/sh -c command with the overrides in its environment; the wait
// status, as from std::system.
int run_shell(const std::string& command);

std::string read_file(const std::filesystem::path& path);
// The lines of the program's log (tavrin.log in the current data folder).
std::vector<std::string> log_lines();
void write_file(const std::filesystem::path& path, const std::string& text);

}  // namespace tavrin::test
