#pragma once

// A private X display for window tests: Xvfb on a free display number, with
// openbox as window manager so that window states (maximised, minimised,
// above) are real. Both are stopped when the session goes away. DISPLAY
// names it in the program's environment overrides while it lasts (children
// started through the overrides see it; see support/sandbox.h).

#include <sys/types.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavrin::test {

// Starts a helper program that ends with the test process, even when the
// test crashes (it would otherwise hold the test's output pipes open).
// With display_fd, that descriptor becomes the child's descriptor 3.
pid_t spawn_tied(const std::vector<std::string>& argv, int display_fd = -1);

// WebKitWebDriver listening on a free loopback port, with its pid and
// port. A port found free can be taken by another test before the driver
// binds it; the driver then ends and another port is tried, and the port
// counts only once this very process listens on it (an answer on it could
// be another test's driver). pid is -1 when no driver came up; why says
// what happened.
struct SpawnedDriver {
    pid_t pid = -1;
    int port = 0;
};
SpawnedDriver spawn_webdriver(std::string* why = nullptr);

class XSession {
public:
    // nullptr when Xvfb or openbox is missing or does not come up; callers
    // skip their test then.
    static std::unique_ptr<XSession> start(std::string* why = nullptr);
    ~XSession();
    XSession(const XSession&) = delete;
    XSession& operator=(const XSession&) = delete;

    // ":N"
    const std::string& display() const { return m_display; }

private:
    XSession() = default;
    pid_t m_xvfb = -1;
    pid_t m_wm = -1;
    std::string m_display;
    std::optional<std::optional<std::string>> m_display_before;
};

// Environment for WebKitGTK in a root test container: no bubblewrap
// sandbox, software GL. Compositing stays on: without it a transparent web
// view paints opaque. Set only by tests, as overrides that stay.
void set_webkit_test_environment();

}  // namespace tavrin::test
