/*
 * Starts the helper processes a window test needs, an X server with a window manager or a
 * WebDriver, and returns once they are usable, not merely forked. Both paths go through spawn_tied
 * and then poll for evidence: a display number on a pipe, a property on the root window, or a
 * listening socket owned by the child. A failed exec still yields a valid pid, so the polling
 * loops also watch for the child ending. XSession additionally changes the DISPLAY override, which
 * its destructor puts back.
 */
#include "x_session.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include <X11/Xlib.h>

#include "platform/environment.h"
#include "support/process.h"

namespace tavrin::test {

namespace {

// waitpid returns 0 while the child runs. Once it has ended, this call reaps it and returns its
// pid, and later calls return -1; both count as not running.
bool still_running(pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) == 0; }

void stop_process(pid_t& pid) {
    end_process(pid, std::chrono::seconds(1));
    pid = -1;
}

bool window_manager_ready(const std::string& display) {
    Display* x = XOpenDisplay(display.c_str());
    if (!x) return false;
    // With only_if_exists True the atom is None until some client has interned the name, so an
    // early poll does not create it.
    Atom check = XInternAtom(x, "_NET_SUPPORTING_WM_CHECK", True);
    bool ready = false;
    if (check != None) {
        Atom type;
        int format;
        unsigned long count, after;
        unsigned char* data = nullptr;
        // A length of 1 is enough, because what matters is that the property has an item, not its
        // value or type.
        if (XGetWindowProperty(x, DefaultRootWindow(x), check, 0, 1, False, AnyPropertyType, &type, &format, &count,
                               &after, &data) == Success &&
            count > 0)
            ready = true;
        if (data) XFree(data);
    }
    XCloseDisplay(x);
    return ready;
}

// The inodes of the sockets listening on TCP port, from the kernel's tables.
std::set<std::string> listening_inodes(int port) {
    std::set<std::string> inodes;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // the header
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            // Queues and timer are each a single colon-joined token, which makes the inode the
            // tenth field.
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
            auto colon = local.rfind(':');
            if (state != "0A" || colon == std::string::npos) continue;  // 0A: listening
            // The port is hexadecimal after the last colon: "0100007F:1F90" gives 1F90, which is
            // 8080.
            if (std::stoi(local.substr(colon + 1), nullptr, 16) == port) inodes.insert(inode);
        }
    }
    return inodes;
}

bool listens_on(pid_t pid, int port) {
    auto inodes = listening_inodes(port);
    if (inodes.empty()) return false;
    std::error_code ec;
    // If the process is gone, ec takes the error and the loop runs zero times, so the answer is
    // false.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        std::error_code link_ec;
        std::string target = std::filesystem::read_symlink(entry.path(), link_ec).string();
        // "socket:[12345]"
        if (target.rfind("socket:[", 0) == 0 && inodes.count(target.substr(8, target.size() - 9))) return true;
    }
    return false;
}

}  // namespace

SpawnedDriver spawn_webdriver(std::string* why) {
    std::string last = "WebKitWebDriver could not be started";
    // Another port is tried when the driver ends early, and a free_port of 0 also uses up an
    // attempt. A failed fork or a timeout gives up at once.
    for (int attempt = 0; attempt < 5; ++attempt) {
        int port = free_port();
        if (port == 0) continue;
        pid_t pid = spawn_tied({"WebKitWebDriver", "--port=" + std::to_string(port)});
        if (pid <= 0) break;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        bool ended = false;
        while (std::chrono::steady_clock::now() < deadline) {
            if (listens_on(pid, port)) return {pid, port};
            // This waitpid has already reaped the driver, so stop_process is left to the timeout
            // path.
            if (::waitpid(pid, nullptr, WNOHANG) == pid) {
                ended = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (!ended) {
            stop_process(pid);
            last = "WebKitWebDriver did not listen on port " + std::to_string(port) + " within 15 s";
            break;
        }
        last = "WebKitWebDriver ended before it listened on port " + std::to_string(port);
    }
    if (why) *why = last;
    return {};
}

pid_t spawn_tied(const std::vector<std::string>& argv, int display_fd) {
    std::vector<char*> args;
    // The pointers refer to argv's own strings, which outlive the fork and exec; execvpe needs the
    // closing null.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // Built before the fork: the child may only call what is safe there.
    auto environment = platform::child_environment();
    char** envp = environment.envp();
    pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent died before prctl took effect, no death signal would come. A changed
        // parent pid reveals that, and the child leaves.
        if (::getppid() != parent) ::_exit(127);
        // The copy dup2 makes is not close-on-exec, so it survives into the new program although
        // the pipe was opened with O_CLOEXEC.
        if (display_fd >= 0) ::dup2(display_fd, 3);
        ::execvpe(args[0], args.data(), envp);
        ::_exit(127);
    }
    return pid;
}

std::unique_ptr<XSession> XSession::start(std::string* why) {
    auto fail = [why](const char* text) -> std::unique_ptr<XSession> {
        if (why) *why = text;
        return nullptr;
    };
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return fail("pipe failed");
    // Xvfb writes the display number it chose to the descriptor it is
    // given; hand it the pipe as descriptor 3.
    std::unique_ptr<XSession> session(new XSession());
    session->m_xvfb = spawn_tied(
        {"Xvfb", "-displayfd", "3", "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-noreset"}, pipe_fds[1]);
    ::close(pipe_fds[1]);
    if (session->m_xvfb < 0) {
        ::close(pipe_fds[0]);
        return fail("Xvfb is not installed");
    }
    std::string number;
    // One deadline covers both waits: if Xvfb takes 5 s, openbox has about 10 s left.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    // The number may arrive in pieces, and the newline marks it complete: "99\n" becomes ":99".
    while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd p{pipe_fds[0], POLLIN, 0};
        // The 200 ms limit lets the loop look at the deadline again while the pipe is silent.
        if (::poll(&p, 1, 200) <= 0) continue;
        char buffer[32];
        ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
        // The parent has closed its write end, so a read of 0 means Xvfb has closed its own, for
        // instance by exiting.
        if (n <= 0) break;
        number.append(buffer, static_cast<size_t>(n));
    }
    ::close(pipe_fds[0]);
    if (number.find('\n') == std::string::npos) return fail("Xvfb did not start");
    session->m_display = ":" + number.substr(0, number.find('\n'));

    // Saved before the change and set before openbox is spawned, since spawn_tied builds the
    // child's environment at that moment.
    session->m_display_before = platform::env_override("DISPLAY");
    platform::set_env_override("DISPLAY", session->m_display);
    session->m_wm = spawn_tied({"openbox", "--sm-disable"});
    if (session->m_wm < 0) return fail("openbox could not be started");
    while (!window_manager_ready(session->m_display)) {
        if (!still_running(session->m_wm)) return fail("openbox is not installed or failed");
        if (std::chrono::steady_clock::now() > deadline) return fail("openbox did not start");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return session;
}

XSession::~XSession() {
    stop_process(m_wm);
    stop_process(m_xvfb);
    // An empty m_display means start failed before it touched the override, so there is nothing to
    // restore. Otherwise an empty outer optional means no override existed, and it is cleared
    // rather than set.
    if (m_display.empty()) return;
    if (m_display_before) platform::set_env_override("DISPLAY", *m_display_before);
    else platform::clear_env_override("DISPLAY");
}

// Call it before spawning the programs that need these values; a child already running keeps the
// environment it was given.
void set_webkit_test_environment() {
    platform::set_env_override("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1");
    platform::set_env_override("LIBGL_ALWAYS_SOFTWARE", "1");
    platform::set_env_override("NO_AT_BRIDGE", "1");
}

}  // namespace tavrin::test
