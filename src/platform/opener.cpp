/*
 * Starts the handler with the program's overridden environment and leaves a detached thread to
 * collect its exit. Success means only that the handler started: its exit status is dropped.
 */
#include "platform/opener.h"

#include "platform/environment.h"
#include "platform/system_error.h"

#include <spawn.h>
#include <sys/wait.h>
#include <cerrno>
#include <thread>

namespace tavrin::platform {

Result<void> open_with_desktop(const std::string& target) {
    std::string program = "xdg-open";
    // The target is one argument, with no shell to split or expand it.
    char* argv[] = {program.data(), const_cast<char*>(target.c_str()), nullptr};
    EnvironmentBlock environment = child_environment();
    pid_t pid = 0;
    int rc = spawn_searching_path(&pid, program, nullptr, nullptr, argv, environment.envp());
    if (rc != 0) return Error(errno_text(rc));
    // Reap it in the background so it never lingers as a zombie.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return {};
}

}  // namespace tavrin::platform
