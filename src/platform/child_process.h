#pragma once

// Child processes started with posix_spawn. Each standard stream of the
// child is either a pipe to the parent or /dev/null, a default signal disposition and mask, and no
// other descriptor of the parent (so sockets and files of the program never
// leak into it).
//
// Dropping a ChildProcess neither kills nor reaps it, and by default a
// program that ends leaves its children running; call kill_and_wait() to
// end one. A child started with Lifetime::EndsWithProgram is killed by the
// kernel when the program ends, however it ends (a crash or SIGKILL too).
// A child started with Lifetime::EndsWithProgramUntilReleased is killed the
// same way until the program lets it go (ExitTie::release): from then on it
// outlives the program. A small guard process of the program's watches it
// meanwhile; the child does not even exec before the guard is in place.
//
// Threads: one owner at a time; the pipe ends can be handed to other
// threads with take_stdout()/take_stderr().

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"
#include "platform/unique_fd.h"

namespace tavrin::platform {

enum class Lookup { ExactPath, SearchPath };
enum class Lifetime { Independent, EndsWithProgram, EndsWithProgramUntilReleased };

struct SpawnOptions {
    bool pipe_stdin = false;
    bool capture_stdout = false;
    bool capture_stderr = false;
    // SearchPath resolves a program name without "/" through PATH.
    Lookup lookup = Lookup::ExactPath;
    Lifetime lifetime = Lifetime::Independent;
};

// Ties a child of Lifetime::EndsWithProgramUntilReleased to the program.
// While the tie is held, the child is killed when the program ends; release()
// lets the child outlive the program. Dropping a held tie kills the child at
// once (a child nobody may release any more has no business outliving us).
class ExitTie {
public:
    bool held() const { return m_guard.valid(); }
    // Safe to call when the guard or the child is already gone.
    void release();

private:
    friend class ChildProcess;
    UniqueFd m_guard;  // our end of the guard's socket; its closing is the kill
};

class ChildProcess {
public:
    ChildProcess() = default;
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess() = default;

    // argv[0] is program; args follow. The failure is the system's text.
    static Result<ChildProcess> spawn(const std::string& program, const std::vector<std::string>& args,
                                      const SpawnOptions& options);

    pid_t pid() const { return m_pid; }
    bool running() const { return m_pid > 0 && !m_reaped; }

    UniqueFd take_stdin() { return std::move(m_stdin); }
    UniqueFd take_stdout() { return std::move(m_stdout); }
    UniqueFd take_stderr() { return std::move(m_stderr); }
    // The tie of a child started with EndsWithProgramUntilReleased (an
    // empty one for the other lifetimes, or once taken).
    ExitTie take_exit_tie() { return std::move(m_tie); }

    // SIGKILL, then waits for the exit. Errors are ignored: a child that is
    // already gone is simply reaped.
    void kill_and_wait();

    // Waits for the exit and gives the exit status (as from waitpid), or
    // nullopt when the time passed first (the child keeps running).
    std::optional<int> wait(std::optional<std::chrono::milliseconds> limit = std::nullopt);

private:
    pid_t m_pid = -1;
    bool m_reaped = false;
    UniqueFd m_stdin;
    UniqueFd m_stdout;
    UniqueFd m_stderr;
    ExitTie m_tie;
};

}  // namespace tavrin::platform
