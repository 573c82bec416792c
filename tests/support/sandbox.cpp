/*
 * Gives a test its own folders and variables, and children that see them. Sandbox notes the
 * earlier override of each name it changes and puts it back when destroyed. Since overrides are
 * kept apart from the real environment, run_shell() hands them to the spawned shell as its
 * environment block, while output_of_child() copies them into the real environment of a forked
 * child before running the body there.
 */
#include "support/sandbox.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/log.h"
#include "platform/environment.h"

namespace tavrin::test {

Sandbox::Sandbox() {
    std::random_device rd;
    m_root = std::filesystem::temp_directory_path() / ("tavrin-test-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(m_root / "local");
    std::filesystem::create_directories(m_root / "home");
    set_env("LOCALAPPDATA", (m_root / "local").string());
    set_env("APPDATA", std::nullopt);
    set_env("HOME", (m_root / "home").string());
    set_env("XDG_DATA_HOME", (m_root / "home" / ".local" / "share").string());
    set_env("XDG_CONFIG_HOME", (m_root / "home" / ".config").string());
    // Without this a proxy set on the machine could take the requests meant for loopback servers.
    for (const char* proxy : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
        set_env(proxy, std::nullopt);
    set_env("NO_PROXY", "127.0.0.1,localhost");
    set_env("no_proxy", "127.0.0.1,localhost");
}

Sandbox::~Sandbox() {
    for (auto& [name, saved] : m_saved) {
        // Two levels of optional: an empty outer one means the name had no override, so it is
        // cleared; an empty inner one means it was overridden as unset, and that is put back.
        if (saved) platform::set_env_override(name, *saved);
        else platform::clear_env_override(name);
    }
    std::error_code ec;
    // The error_code form reports a failed removal without throwing, which would end the process
    // from a destructor.
    std::filesystem::remove_all(m_root, ec);
}

void Sandbox::set_env(const std::string& name, std::optional<std::string> value) {
    // Only the first change saves. If HOME was A, the constructor sets B and the test sets C, the
    // destructor restores A.
    if (!m_saved.count(name)) m_saved[name] = platform::env_override(name);
    platform::set_env_override(name, std::move(value));
}

void prepare_process_environment() {
    for (const char* proxy : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
        ::unsetenv(proxy);
    ::setenv("NO_PROXY", "127.0.0.1,localhost", 1);
    ::setenv("no_proxy", "127.0.0.1,localhost", 1);
}

void adopt_env_overrides() {
    for (const auto& [name, value] : platform::env_overrides()) {
        if (value) ::setenv(name.c_str(), value->c_str(), 1);
        else ::unsetenv(name.c_str());
    }
}

std::string output_of_child(const std::function<std::string()>& body, int* status) {
    if (status) *status = -1;
    int fds[2];
    if (::pipe(fds) != 0) return {};
    pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return {};
    }
    // The child leaves through _exit(), so the exit handlers and unflushed stdio buffers copied
    // from the parent do not run a second time.
    if (pid == 0) {
        ::close(fds[0]);
        adopt_env_overrides();
        std::string answer = body();
        (void)!::write(fds[1], answer.data(), answer.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    // The parent has closed its write end, or read() would never see the end. It reads everything
    // before waitpid(), since a child blocked on a full pipe could not exit.
    std::string text;
    char buffer[512];
    ssize_t n;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
    ::close(fds[0]);
    int waited = 0;
    ::waitpid(pid, &waited, 0);
    if (status) *status = waited;
    return text;
}

int run_shell(const std::string& command) {
    auto environment = platform::child_environment();
    const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
    pid_t pid = -1;
    if (::posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environment.envp()) != 0) return -1;
    int status = 0;
    // A signal can interrupt the wait; retrying keeps the child from being left unreaped.
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return status;
}

// A file that cannot be opened reads as "", the same as an empty one.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::vector<std::string> log_lines() {
    std::vector<std::string> lines;
    auto path = log_path();
    if (!path) return lines;
    std::istringstream in(read_file(*path));
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

void write_file(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

}  // namespace tavrin::test
