#include "platform/child_process.h"

#include "platform/environment.h"
#include "platform/system_error.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include <linux/close_range.h>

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

// The kernel's parent-death signal follows the thread that forked, not the
// process: a child forked on a runtime worker would be killed when that
// worker retires. Children that end with the program are therefore forked
// on this one thread, which lives as long as the process (it is never
// joined, and its state is never destroyed).
class LifetimeThread {
public:
    static LifetimeThread& instance() {
        static LifetimeThread* thread = new LifetimeThread;
        return *thread;
    }
    // Runs job on the thread and waits for it; false when the thread could
    // not be started.
    bool run(std::function<void()> job) {
        auto task = std::make_shared<std::packaged_task<void()>>(std::move(job));
        auto done = task->get_future();
        {
            std::lock_guard lock(m_mutex);
            if (!m_started) {
                try {
                    std::thread([this] { loop(); }).detach();
                } catch (const std::system_error&) {
                    return false;
                }
                m_started = true;
            }
            m_jobs.push_back([task] { (*task)(); });
        }
        m_wake.notify_one();
        done.get();
        return true;
    }

private:
    void loop() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [this] { return !m_jobs.empty(); });
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            job();
        }
    }
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    bool m_started = false;
};

// What the forked child needs, all prepared before the fork: between fork
// and exec only async-signal-safe calls are made.
struct ForkPlan {
    std::vector<std::string> candidates;  // tried in order with execve
    char** argv;
    char** envp;
    int stdin_fd, stdout_fd, stderr_fd;  // -1: /dev/null
    bool death_signal = true;
    // When set, the child waits for one byte on gate_fd before it goes on,
    // and gives up when the gate closes without one.
    int gate_fd = -1, gate_peer_fd = -1;
};

[[noreturn]] void child_after_fork(const ForkPlan& plan, pid_t parent, int report_fd) {
    if (plan.death_signal) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The program may have ended between the fork and the line above.
        if (::getppid() != parent) ::_exit(127);
    }
    if (plan.gate_fd >= 0) {
        ::close(plan.gate_peer_fd);  // else our own copy would keep the gate open
        char go = 0;
        ssize_t n;
        while ((n = ::read(plan.gate_fd, &go, 1)) < 0 && errno == EINTR) {
        }
        if (n != 1) ::_exit(127);
        ::close(plan.gate_fd);
    }
    auto report = [&](int err) {
        (void)!::write(report_fd, &err, sizeof err);
        ::_exit(127);
    };
    const int sources[3] = {plan.stdin_fd, plan.stdout_fd, plan.stderr_fd};
    // Sources are moved above 2 first, so that setting one standard stream
    // never overwrites the source of another.
    int moved[3];
    for (int i = 0; i < 3; ++i) {
        int source = sources[i] >= 0 ? sources[i] : ::open("/dev/null", i == 0 ? O_RDONLY : O_WRONLY);
        if (source < 0) report(errno);
        moved[i] = ::fcntl(source, F_DUPFD, 3);
        if (moved[i] < 0) report(errno);
    }
    for (int i = 0; i < 3; ++i)
        if (::dup2(moved[i], i) < 0) report(errno);
    // Everything above the standard streams closes at exec, the report
    // pipe included (its closing tells the parent that exec worked).
    if (::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) != 0) {
        long limit = ::sysconf(_SC_OPEN_MAX);
        if (limit < 0 || limit > 65536) limit = 65536;
        for (int fd = 3; fd < limit; ++fd)
            if (fd != report_fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig)
        if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    int last = ENOENT;
    bool denied = false;
    for (const auto& candidate : plan.candidates) {
        ::execve(candidate.c_str(), plan.argv, plan.envp);
        last = errno;
        if (last == EACCES) denied = true;
        else if (last != ENOENT && last != ENOTDIR) break;
    }
    report(denied && (last == ENOENT || last == ENOTDIR) ? EACCES : last);
    ::_exit(127);  // not reached: report ends the child
}

// Forks on the lifetime thread; the child's pid, or the error number.
int fork_ending_with_program(const ForkPlan& plan, pid_t& pid) {
    int rc = 0;
    bool ran = LifetimeThread::instance().run([&] {
        UniqueFd report, report_peer;
        if (!make_pipe(report, report_peer)) {
            rc = errno;
            return;
        }
        pid_t parent = ::getpid();
        pid_t child = ::fork();
        // child_after_fork never returns: no destructor of ours runs in the child.
        if (child == 0) child_after_fork(plan, parent, report_peer.get());
        const int fork_errno = errno;
        report_peer.reset();
        if (child < 0) {
            rc = fork_errno;
            return;
        }
        int err = 0;
        ssize_t n;
        while ((n = ::read(report.get(), &err, sizeof err)) < 0 && errno == EINTR) {
        }
        report.reset();
        if (n == static_cast<ssize_t>(sizeof err)) {
            // exec failed: the child has ended; reap it here.
            while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
            }
            rc = err;
            return;
        }
        pid = child;
    });
    return ran ? rc : EAGAIN;
}

// Closes every descriptor but keep_a and keep_b.
void close_all_but(int keep_a, int keep_b) {
    unsigned low = static_cast<unsigned>(std::min(keep_a, keep_b));
    unsigned high = static_cast<unsigned>(std::max(keep_a, keep_b));
    bool closed = (low == 0 || ::syscall(SYS_close_range, 0u, low - 1, 0u) == 0) &&
                  (high == low + 1 || ::syscall(SYS_close_range, low + 1, high - 1, 0u) == 0) &&
                  ::syscall(SYS_close_range, high + 1, ~0u, 0u) == 0;
    if (closed) return;
    long limit = ::sysconf(_SC_OPEN_MAX);
    if (limit < 0 || limit > 65536) limit = 65536;
    for (int fd = 0; fd < limit; ++fd)
        if (fd != keep_a && fd != keep_b) ::close(fd);
}

// The guard, in a forked copy of the program (async-signal-safe calls
// only): waits until the child ends, the program lets it go (one byte) or
// the program is gone (end of stream), and kills the child only in the last
// case. It goes through the child's pidfd, so a reused pid is never hit.
[[noreturn]] void guard_after_fork(int child_pidfd, int program_fd) {
    close_all_but(child_pidfd, program_fd);
    // Its own session: a terminal's signals for the program do not reach it.
    ::setsid();
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig)
        if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &dfl, nullptr);
    pollfd watched[2] = {{program_fd, POLLIN, 0}, {child_pidfd, POLLIN, 0}};
    for (;;) {
        if (::poll(watched, 2, -1) < 0) {
            if (errno == EINTR) continue;
            watched[1].revents = 0;
            watched[0].revents = POLLIN;  // fall back to a blocking read
        }
        if (watched[1].revents != 0) ::_exit(0);
        if (watched[0].revents == 0) continue;
        char byte = 0;
        ssize_t n = ::read(program_fd, &byte, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n == 1) ::_exit(0);
        ::syscall(SYS_pidfd_send_signal, child_pidfd, SIGKILL, nullptr, 0u);
        ::_exit(0);
    }
}

// Starts the guard of the child behind child_pidfd, twice forked so that it
// is nobody's child here and needs no reaping. Gives our end of its socket,
// or the error number.
int start_guard(int child_pidfd, UniqueFd& program_end) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return errno;
    UniqueFd ours(ends[0]), theirs(ends[1]);
    pid_t middle = ::fork();
    if (middle == 0) {
        pid_t guard = ::fork();
        if (guard == 0) guard_after_fork(child_pidfd, theirs.get());
        ::_exit(guard > 0 ? 0 : 1);
    }
    if (middle < 0) return errno;
    int status = 0;
    while (::waitpid(middle, &status, 0) < 0) {
        if (errno != EINTR) return errno;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return EAGAIN;
    program_end = std::move(ours);
    return 0;
}

// Forks a child that ends with the program until its tie is released: the
// child waits at a gate until its guard runs, so no moment exists in which
// the program could end and leave it behind.
int fork_tied(ForkPlan plan, pid_t& pid, UniqueFd& tie) {
    int gate[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, gate) != 0) return errno;
    UniqueFd gate_child(gate[0]), gate_program(gate[1]);
    int report_ends[2];
    if (::pipe2(report_ends, O_CLOEXEC) != 0) return errno;
    UniqueFd report(report_ends[0]), report_child(report_ends[1]);
    plan.death_signal = false;
    plan.gate_fd = gate_child.get();
    plan.gate_peer_fd = gate_program.get();
    pid_t child = ::fork();
    if (child == 0) child_after_fork(plan, 0, report_child.get());
    if (child < 0) return errno;
    report_child.reset();
    gate_child.reset();
    auto reap = [&] {
        while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
    };
    int rc = 0;
    UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, child, 0u)));
    if (!pidfd) rc = errno;
    UniqueFd guard;
    if (rc == 0) rc = start_guard(pidfd.get(), guard);
    pidfd.reset();
    if (rc != 0) {
        gate_program.reset();  // the child gives up at the gate
        reap();
        return rc;
    }
    const char go = 1;
    if (::send(gate_program.get(), &go, 1, MSG_NOSIGNAL) != 1) rc = errno ? errno : EIO;
    gate_program.reset();
    int err = 0;
    ssize_t n;
    while ((n = ::read(report.get(), &err, sizeof err)) < 0 && errno == EINTR) {
    }
    if (rc == 0 && n == static_cast<ssize_t>(sizeof err)) rc = err;
    if (rc != 0) {
        reap();
        return rc;  // dropping the guard's socket lets the guard go too
    }
    pid = child;
    tie = std::move(guard);
    return 0;
}

}  // namespace

void ExitTie::release() {
    if (!m_guard) return;
    const char released = 1;
    // The guard is gone when the child has ended; nothing to tell it then.
    (void)::send(m_guard.get(), &released, 1, MSG_NOSIGNAL);
    m_guard.reset();
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : m_pid(std::exchange(other.m_pid, -1)),
      m_reaped(std::exchange(other.m_reaped, false)),
      m_stdin(std::move(other.m_stdin)),
      m_stdout(std::move(other.m_stdout)),
      m_stderr(std::move(other.m_stderr)),
      m_tie(std::move(other.m_tie)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        m_pid = std::exchange(other.m_pid, -1);
        m_reaped = std::exchange(other.m_reaped, false);
        m_stdin = std::move(other.m_stdin);
        m_stdout = std::move(other.m_stdout);
        m_stderr = std::move(other.m_stderr);
        m_tie = std::move(other.m_tie);
    }
    return *this;
}

Result<ChildProcess> ChildProcess::spawn(const std::string& program, const std::vector<std::string>& args,
                                         const SpawnOptions& options) {
    SpawnSetup setup;
    UniqueFd in_read, in_write, out_read, out_write, err_read, err_write;
    if ((options.pipe_stdin && !make_pipe(in_read, in_write)) ||
        (options.capture_stdout && !make_pipe(out_read, out_write)) ||
        (options.capture_stderr && !make_pipe(err_read, err_write)))
        return Error(errno_text(errno));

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
    int rc = 0;
    UniqueFd tie;
    if (options.lifetime != Lifetime::Independent) {
        ForkPlan plan;
        plan.candidates =
            options.lookup == Lookup::SearchPath ? search_path_candidates(program) : std::vector<std::string>{program};
        plan.argv = argv.data();
        plan.envp = environment.envp();
        plan.stdin_fd = options.pipe_stdin ? in_read.get() : -1;
        plan.stdout_fd = options.capture_stdout ? out_write.get() : -1;
        plan.stderr_fd = options.capture_stderr ? err_write.get() : -1;
        if (plan.candidates.empty()) rc = ENOENT;
        else if (options.lifetime == Lifetime::EndsWithProgram) rc = fork_ending_with_program(plan, pid);
        else rc = fork_tied(plan, pid, tie);
    } else {
        rc = options.lookup == Lookup::SearchPath
                 ? spawn_searching_path(&pid, program, &setup.actions, &setup.attr, argv.data(), environment.envp())
                 : ::posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attr, argv.data(), environment.envp());
    }
    if (rc != 0) return Error(errno_text(rc));
    ChildProcess child;
    child.m_pid = pid;
    child.m_stdin = std::move(in_write);
    child.m_stdout = std::move(out_read);
    child.m_stderr = std::move(err_read);
    child.m_tie.m_guard = std::move(tie);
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
