#pragma once

// A small W3C WebDriver client for WebKitWebDriver: starts the driver on a
// free port (tied to the test process), opens one session whose browser is
// our own program, and offers the few endpoints the page tests use. Errors
// of the protocol come back as values: every call answers the "value" of
// the reply, and a failed one answers {"error": ..., "message": ...}.
//
// Threads: one test thread.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json_util.h"

namespace httplib {
class Client;
}

namespace tavrin::test {

// True when a WebDriver reply value is a protocol error.
bool is_webdriver_error(const Json& value);
// True when it says the session is gone: WebKitWebDriver deletes a session
// whose page's web process died ("session deleted because of page crash or
// hang") and answers "invalid session id" from then on.
bool is_session_gone(const Json& value);

class WebDriver {
public:
    // Starts WebKitWebDriver and a session that runs `binary` with `args`.
    // nullptr and the reason when either fails.
    static std::unique_ptr<WebDriver> start(const std::filesystem::path& binary, const std::vector<std::string>& args,
                                            std::string* why);
    ~WebDriver();
    WebDriver(const WebDriver&) = delete;
    WebDriver& operator=(const WebDriver&) = delete;

    // Raw endpoints below the session ("/url", "/element", ...).
    Json get(const std::string& path);
    Json post(const std::string& path, const Json& body = Json::object());
    Json remove(const std::string& path);

    // Scripts in the current window's page. The body is a function body:
    // `return ...` gives the value; arguments[0..] are `args`.
    Json execute(const std::string& body, const Json& args = Json::array());
    // An asynchronous body: it must call `done(value)` once.
    Json execute_async(const std::string& body, const Json& args = Json::array());

    // The element reference of the first match, nullopt when none.
    std::optional<std::string> find(const std::string& css);
    std::vector<std::string> find_all(const std::string& css);
    Json click(const std::string& element);
    // Types into an element (WebDriver key codes allowed, e.g. "\uE007").
    Json send_keys(const std::string& element, const std::string& text);
    Json perform(const Json& actions);
    Json release_actions();

    // PNG bytes of the current window's page; empty on failure.
    std::string screenshot_png();

    std::string current_handle();
    std::vector<std::string> handles();
    Json switch_to(const std::string& handle);

    const std::string& session() const { return m_session; }
    // WebKitWebDriver's process; the program it drives is its child.
    pid_t driver_pid() const { return m_driver; }

    // The session has gone (see is_session_gone): every later call fails
    // at once. gone_reason() is the driver's first word on it.
    bool session_gone() const { return !m_gone_reason.empty(); }
    const std::string& gone_reason() const { return m_gone_reason; }
    // Asks the driver (a cheap call) whether the session still stands.
    bool session_alive();

private:
    WebDriver() = default;
    Json unwrap(const std::string& body, bool replied);

    pid_t m_driver = -1;
    int m_port = 0;
    std::unique_ptr<httplib::Client> m_http;
    std::string m_session;  // "/session/{id}"
    std::string m_gone_reason;
};

// The WebDriver key code of a named key ("Enter", "Escape", "Tab",
// "Backspace", "ArrowDown", ...); the text itself for anything else.
std::string webdriver_key(const std::string& name);

std::string base64_decode(const std::string& text);

}  // namespace tavrin::test
