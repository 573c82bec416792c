/*
 * Drives a WebKitWebDriver process over HTTP on the loopback address. start spawns the process,
 * waits until it answers, opens a session and keeps the session's path, which get, post and remove
 * put in front of their own. The page and window calls are built on those three, and their replies
 * pass through unwrap, which turns a missing or malformed reply into an error value and notes the
 * first sign that the session is gone. The destructor closes the session before it ends the
 * process.
 */
#include "webdriver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <map>
#include <thread>

#include <httplib.h>

#include "support/process.h"
#include "x_session.h"

using namespace std::chrono_literals;

namespace tavrin::test {
namespace {

// The fixed key under which the W3C WebDriver standard wraps an element reference in JSON.
constexpr const char* kElementKey = "element-6066-11e4-a52e-4f735466cecf";

// An error value lacks this key, so a failed call gives nullopt just like a value that is no
// element.
std::optional<std::string> element_of(const Json& value) {
    if (value.is_object() && value.contains(kElementKey) && value[kElementKey].is_string())
        return value[kElementKey].get<std::string>();
    return std::nullopt;
}

}  // namespace

bool is_webdriver_error(const Json& value) { return value.is_object() && value.contains("error"); }

// Either sign is enough: the error code "invalid session id", or "session deleted" anywhere in the
// message, whatever the error code is.
bool is_session_gone(const Json& value) {
    if (!is_webdriver_error(value)) return false;
    if (value["error"] == "invalid session id") return true;
    const Json& message = value.contains("message") ? value["message"] : Json();
    return message.is_string() && message.get<std::string>().find("session deleted") != std::string::npos;
}

std::unique_ptr<WebDriver> WebDriver::start(const std::filesystem::path& binary, const std::vector<std::string>& args,
                                            std::string* why) {
    auto fail = [why](std::string text) -> std::unique_ptr<WebDriver> {
        if (why) *why = std::move(text);
        return nullptr;
    };
    // Owned from the start, so once m_driver is set, each early return below runs the destructor,
    // which ends the spawned process. Plain new is used because make_unique cannot reach the
    // private constructor.
    std::unique_ptr<WebDriver> driver(new WebDriver());
    std::string spawn_why;
    auto spawned = spawn_webdriver(&spawn_why);
    if (spawned.pid <= 0) return fail(spawn_why);
    driver->m_driver = spawned.pid;
    driver->m_port = spawned.port;
    driver->m_http = std::make_unique<httplib::Client>("127.0.0.1", driver->m_port);
    // Calls block until the driver replies, and a script's reply comes only when the script has
    // finished, hence the long limit of 90 seconds.
    driver->m_http->set_read_timeout(90, 0);
    auto deadline = std::chrono::steady_clock::now() + 15s;
    // The result is false only when no HTTP response came, so a response of any status ends the
    // wait. The 15 second deadline is checked after each failed try.
    while (!driver->m_http->Get("/status")) {
        if (std::chrono::steady_clock::now() > deadline) return fail("WebKitWebDriver did not answer");
        std::this_thread::sleep_for(50ms);
    }
    // The browser options name the program that the driver launches as its browser, with its
    // arguments.
    Json capabilities = {
        {"capabilities",
         {{"alwaysMatch", {{"webkitgtk:browserOptions", {{"binary", binary.string()}, {"args", Json(args)}}}}}}}};
    auto reply = driver->m_http->Post("/session", dump_json(capabilities), "application/json");
    Json value = reply ? driver->unwrap(reply->body, true) : Json{{"error", "no reply"}};
    // An error value has no sessionId, so a refused session, a bad reply and no reply all end
    // here, with the value's text in the reason.
    if (!value.is_object() || !value.contains("sessionId") || !value["sessionId"].is_string())
        return fail("no WebDriver session: " + dump_json(value));
    driver->m_session = "/session/" + value["sessionId"].get<std::string>();
    return driver;
}

WebDriver::~WebDriver() {
    // The session is deleted while the driver can still answer; end_process comes after it.
    // m_session is empty when start failed before a session existed.
    if (!m_session.empty() && m_http) m_http->Delete(m_session.c_str());
    end_process(m_driver, 10s);
}

// Works on the body alone and does not look at the HTTP status: protocol errors are recognised
// later by their "error" key. A body without a "value" becomes an error whose message is that
// body.
Json WebDriver::unwrap(const std::string& body, bool replied) {
    if (!replied) return Json{{"error", "no reply"}, {"message", "the driver did not answer"}};
    auto parsed = parse_json(body);
    if (!parsed || !parsed->is_object() || !parsed->contains("value"))
        return Json{{"error", "bad reply"}, {"message", body}};
    const Json& value = (*parsed)["value"];
    // Only the first sign is kept, so later "invalid session id" replies do not overwrite the
    // cause. An error "unknown error" with the message "session deleted because of page crash or
    // hang." is stored as "unknown error: session deleted because of page crash or hang".
    if (m_gone_reason.empty() && !m_session.empty() && is_session_gone(value)) {
        std::string message =
            value.contains("message") && value["message"].is_string() ? value["message"].get<std::string>() : "";
        while (!message.empty() && message.back() == '.') message.pop_back();
        m_gone_reason = value["error"].get<std::string>() + (message.empty() ? std::string() : ": " + message);
    }
    return value;
}

bool WebDriver::session_alive() {
    // The reply is dropped; the call matters for its side effect, as unwrap sets m_gone_reason
    // when the reply says that the session is gone.
    if (!session_gone()) get("/window");
    return !session_gone();
}

Json WebDriver::get(const std::string& path) {
    auto reply = m_http->Get((m_session + path).c_str());
    return unwrap(reply ? reply->body : "", static_cast<bool>(reply));
}

Json WebDriver::post(const std::string& path, const Json& body) {
    auto reply = m_http->Post((m_session + path).c_str(), dump_json(body), "application/json");
    return unwrap(reply ? reply->body : "", static_cast<bool>(reply));
}

Json WebDriver::remove(const std::string& path) {
    auto reply = m_http->Delete((m_session + path).c_str());
    return unwrap(reply ? reply->body : "", static_cast<bool>(reply));
}

Json WebDriver::execute(const std::string& body, const Json& args) {
    return post("/execute/sync", {{"script", body}, {"args", args}});
}

// WebDriver passes its completion callback as the last script argument. The added first line binds
// it to done, and args keep their indexes from 0.
Json WebDriver::execute_async(const std::string& body, const Json& args) {
    return post("/execute/async",
                {{"script", "const done = arguments[arguments.length - 1];\n" + body}, {"args", args}});
}

std::optional<std::string> WebDriver::find(const std::string& css) {
    return element_of(post("/element", {{"using", "css selector"}, {"value", css}}));
}

std::vector<std::string> WebDriver::find_all(const std::string& css) {
    std::vector<std::string> out;
    // An error value is an object, not an array, so a failed search gives an empty list, the same
    // as no match.
    Json list = post("/elements", {{"using", "css selector"}, {"value", css}});
    if (list.is_array())
        for (const Json& e : list)
            if (auto id = element_of(e)) out.push_back(*id);
    return out;
}

Json WebDriver::click(const std::string& element) { return post("/element/" + element + "/click"); }

Json WebDriver::send_keys(const std::string& element, const std::string& text) {
    return post("/element/" + element + "/value", {{"text", text}});
}

Json WebDriver::perform(const Json& actions) { return post("/actions", {{"actions", actions}}); }

Json WebDriver::release_actions() { return remove("/actions"); }

std::string WebDriver::screenshot_png() {
    Json shot = get("/screenshot");
    return shot.is_string() ? base64_decode(shot.get<std::string>()) : std::string();
}

std::string WebDriver::current_handle() {
    Json handle = get("/window");
    return handle.is_string() ? handle.get<std::string>() : std::string();
}

std::vector<std::string> WebDriver::handles() {
    std::vector<std::string> out;
    Json list = get("/window/handles");
    if (list.is_array())
        for (const Json& h : list)
            if (h.is_string()) out.push_back(h.get<std::string>());
    return out;
}

Json WebDriver::switch_to(const std::string& handle) { return post("/window", {{"handle", handle}}); }

// Names are matched exactly, so "enter" is not a key name and comes back as it is.
std::string webdriver_key(const std::string& name) {
    static const std::map<std::string, std::string> keys = {
        {"Backspace", "\uE003"}, {"Tab", "\uE004"},      {"Enter", "\uE007"},      {"Shift", "\uE008"},
        {"Control", "\uE009"},   {"Alt", "\uE00A"},      {"Escape", "\uE00C"},     {"Space", "\uE00D"},
        {"PageUp", "\uE00E"},    {"PageDown", "\uE00F"}, {"End", "\uE010"},        {"Home", "\uE011"},
        {"ArrowLeft", "\uE012"}, {"ArrowUp", "\uE013"},  {"ArrowRight", "\uE014"}, {"ArrowDown", "\uE015"},
        {"Delete", "\uE017"},
    };
    auto it = keys.find(name);
    return it == keys.end() ? name : it->second;
}

std::string base64_decode(const std::string& text) {
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned value = 0;
    // Counts the collected bits not yet written, minus 8, so a byte is ready at 0 or above. For
    // "TWFu" it goes -8, -2, 4 (writes 'M', then -4), 2 (writes 'a', then -6), 0 (writes 'n', then
    // -8).
    int bits = -8;
    for (char c : text) {
        auto at = alphabet.find(c);
        if (at == std::string::npos) continue;  // padding and line breaks
        // Old bits run off the top of the unsigned value harmlessly: at most the low 12 bits are
        // needed, as bits never exceeds 4.
        value = (value << 6) | static_cast<unsigned>(at);
        bits += 6;
        if (bits >= 0) {
            out.push_back(static_cast<char>((value >> bits) & 0xFF));
            bits -= 8;
        }
    }
    return out;
}

}  // namespace tavrin::test
