#include "platform/child_process.h"

#include "platform/environment.h"
#include "platform/system_error.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

namespace tavrin::platform {

namespace {

// Frees posix_spawn's attribute and file-action objects on every way out.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
};

bool make_pipe(UniqueFd& read_end, UniqueFd& write_end) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    read_end.reset(fds[0]);
    write_end.reset(fds[1]);
    return true;
}

}  // namespace

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : m_pid(std::exchange(other.m_pid, -1)),
      m_reaped(std::exchange(other.m_reaped, false)),
      m_stdin(std::move(other.m_stdin)),
      m_stdout(std::move(other.m_stdout)),
      m_stderr(std::move(other.m_stderr)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        m_pid = std::exchange(other.m_pid, -1);
        m_reaped = std::exchange(other.m_reaped, false);
        m_stdin = std::move(other.m_stdin);
        m_stdout = std::move(other.m_stdout);
        m_stderr = std::move(other.m_stderr);
    }
    return *this;
}

std::optional<ChildProcess> ChildProcess::spawn(const std::string& program, const std::vector<std::string>& args,
                                                const SpawnOptions& options, std::string& error) {
    SpawnSetup setup;
    UniqueFd in_read, in_write, out_read, out_write, err_read, err_write;
    if ((options.pipe_stdin && !make_pipe(in_read, in_write)) || (options.capture_stdout && !make_pipe(out_read, out_write)) ||
        (options.capture_stderr && !make_pipe(err_read, err_write))) {
        error = errno_text(errno);
        return std::nullopt;
    }

    if (options.pipe_stdin) posix_spawn_file_actions_adddup2(&setup.actions, in_read.get(), 0);
    else posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
    if (options.capture_stdout) posix_spawn_file_actions_adddup2(&setup.actions, out_write.get(), 1);
    else posix_spawn_file_actions_addopen(&setup.actions, 1, "/dev/null", O_WRONLY, 0);
    if (options.capture_stderr) posix_spawn_file_actions_adddup2(&setup.actions, err_write.get(), 2);
    else posix_spawn_file_actions_addopen(&setup.actions, 2, "/dev/null", O_WRONLY, 0);
    // Descriptors opened without close-on-exec by any library of the
    // program stay out of the child.
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);

    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&setup.attr, &none);
    posix_spawnattr_setsigdefault(&setup.attr, &all);
    posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    // The program's view of its environment (overrides included).
    EnvironmentBlock environment = child_environment();
    pid_t pid = -1;
    int rc = options.lookup == Lookup::SearchPath
                 ? spawn_searching_path(&pid, program, &setup.actions, &setup.attr, argv.data(), environment.envp())
                 : ::posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attr, argv.data(), environment.envp());
    if (rc != 0) {
        error = errno_text(rc);
        return std::nullopt;
    }
    ChildProcess child;
    child.m_pid = pid;
    child.m_stdin = std::move(in_write);
    child.m_stdout = std::move(out_read);
    child.m_stderr = std::move(err_read);
    return child;
}

void ChildProcess::kill_and_wait() {
    if (m_pid <= 0 || m_reaped) return;
    ::kill(m_pid, SIGKILL);
    int status = 0;
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    m_reaped = true;
}

std::optional<int> ChildProcess::wait(std::optional<std::chrono::milliseconds> limit) {
    if (m_pid <= 0 || m_reaped) return std::nullopt;
    auto deadline = std::chrono::steady_clock::now() + limit.value_or(std::chrono::milliseconds(0));
    for (;;) {
        int status = 0;
        pid_t rc = ::waitpid(m_pid, &status, limit ? WNOHANG : 0);
        if (rc == m_pid) {
            m_reaped = true;
            return status;
        }
        if (rc < 0) {
            if (errno == EINTR) continue;
            m_reaped = true;  // not our child any more (or never was)
            return std::nullopt;
        }
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace tavrin::platform
