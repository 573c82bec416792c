#include "platform/child_process.h"

#include "platform/environment.h"
#include "platform/system_error.h"

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <functional>
#include <future>
#include <mutex>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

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
};

[[noreturn]] void child_after_fork(const ForkPlan& plan, pid_t parent, int report_fd) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The program may have ended between the fork and the line above.
    if (::getppid() != parent) ::_exit(127);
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
}

// Forks on the lifetime thread; the child's pid, or the error number.
int fork_ending_with_program(const ForkPlan& plan, pid_t& pid) {
    int rc = 0;
    bool ran = LifetimeThread::instance().run([&] {
        int report[2];
        if (::pipe2(report, O_CLOEXEC) != 0) {
            rc = errno;
            return;
        }
        pid_t parent = ::getpid();
        pid_t child = ::fork();
        if (child == 0) child_after_fork(plan, parent, report[1]);
        ::close(report[1]);
        if (child < 0) {
            rc = errno;
            ::close(report[0]);
            return;
        }
        int err = 0;
        ssize_t n;
        while ((n = ::read(report[0], &err, sizeof err)) < 0 && errno == EINTR) {
        }
        ::close(report[0]);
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
    int rc = 0;
    if (options.lifetime == Lifetime::EndsWithProgram) {
        ForkPlan plan;
        plan.candidates = options.lookup == Lookup::SearchPath ? search_path_candidates(program)
                                                               : std::vector<std::string>{program};
        plan.argv = argv.data();
        plan.envp = environment.envp();
        plan.stdin_fd = options.pipe_stdin ? in_read.get() : -1;
        plan.stdout_fd = options.capture_stdout ? out_write.get() : -1;
        plan.stderr_fd = options.capture_stderr ? err_write.get() : -1;
        rc = plan.candidates.empty() ? ENOENT : fork_ending_with_program(plan, pid);
    } else {
        rc = options.lookup == Lookup::SearchPath
                 ? spawn_searching_path(&pid, program, &setup.actions, &setup.attr, argv.data(), environment.envp())
                 : ::posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attr, argv.data(), environment.envp());
    }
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
