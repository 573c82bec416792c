#include "platform/opener.h"

#include "platform/environment.h"

#include <cerrno>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

namespace tavrin::platform {

std::optional<std::string> open_with_desktop(const std::string& target) {
    std::string program = "xdg-open";
    char* argv[] = {program.data(), const_cast<char*>(target.c_str()), nullptr};
    EnvironmentBlock environment = child_environment();
    pid_t pid = 0;
    int rc = spawn_searching_path(&pid, program, nullptr, nullptr, argv, environment.envp());
    if (rc != 0) return std::string(std::strerror(rc));
    // Reap it in the background so it never lingers as a zombie.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return std::nullopt;
}

}  // namespace tavrin::platform
