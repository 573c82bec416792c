#pragma once

// A private home for one test: temporary LOCALAPPDATA, HOME, XDG_* folders
// and cleared proxies, restored when the sandbox goes away.

#include <filesystem>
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
    std::map<std::string, std::optional<std::string>> m_saved;
};

std::string read_file(const std::filesystem::path& path);
// The lines of the program's log (tavrin.log in the current data folder).
std::vector<std::string> log_lines();
void write_file(const std::filesystem::path& path, const std::string& text);

}  // namespace tavrin::test
