// The danmaku engine in the real program's web view: the built program
// under Xvfb and openbox, driven by WebKitWebDriver. The engine's own
// sources run in the page next to the page's style sheet, fed by a scripted
// media clock; for each load (comments offered per second) it prints the
// tick times, long tasks, frame intervals and peak live elements.
//
//   danmaku_bench [seconds per load, default 60] [loads..., default 10 50 180]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <thread>

#include <httplib.h>

#include "core/json_util.h"
#include "support/sandbox.h"
#include "x_session.h"

using tavrin::Json;
using namespace std::chrono_literals;

namespace {

const std::filesystem::path kSource = TAVRIN_SOURCE_DIR;
const std::filesystem::path kProgram = std::filesystem::path(TAVRIN_BIN_DIR) / "tavrin-automation";

// Binds a loopback socket with port 0, which makes the kernel pick an unused port, and reads the
// number back with getsockname. The socket is closed before returning so that the driver can bind
// that port itself.
int free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// The engine modules as plain script: their `export` words removed.
std::string engine_script() {
    // The files are joined in this order into one script. WebDriver runs it as a function body, so
    // declarations stay local to a call and sending the text again for the next load redeclares
    // nothing.
    std::string out;
    for (const char* file : {"web/src/player/danmaku/DanmakuOverlay.js", "web/src/player/danmaku/clock.js",
                             "bench/danmaku/engine_scenario.js"}) {
        // The leading newline lets an `export` on a file's very first line match the search
        // pattern too.
        std::string text = "\n" + tavrin::test::read_file(kSource / file);
        // Erases the seven characters of "export " and keeps the newline: "\nexport function f"
        // becomes "\nfunction f". Indented occurrences do not match.
        for (size_t at = text.find("\nexport "); at != std::string::npos; at = text.find("\nexport ", at))
            text.erase(at + 1, 7);
        out += text + "\n";
    }
    return out;
}

// Owns the display, the driver process and the WebDriver session behind one loaded page. start()
// must succeed before run() or scenario() is called; after a failed start the destructor still
// cleans up whatever had been set up.
class PageSession {
public:
    bool start(std::string* why) {
        m_x = tavrin::test::XSession::start(why);
        if (!m_x) return false;
        tavrin::test::set_webkit_test_environment();
        auto runtime = m_sandbox.root() / "runtime";
        std::filesystem::create_directories(runtime);
        ::chmod(runtime.c_str(), 0700);
        // The XDG base directory specification requires the runtime directory to have mode 0700.
        // It is set before the driver is spawned so that child processes inherit it.
        m_sandbox.set_env("XDG_RUNTIME_DIR", runtime.string());
        int port = free_port();
        m_driver = tavrin::test::spawn_tied({"WebKitWebDriver", "--port=" + std::to_string(port)});
        if (m_driver <= 0) return *why = "WebKitWebDriver did not start", false;
        m_http = std::make_unique<httplib::Client>("127.0.0.1", port);
        m_http->set_read_timeout(120, 0);
        // Any HTTP reply ends this wait. If the deadline passes first, the session request below
        // fails and its error becomes the reason reported.
        auto deadline = std::chrono::steady_clock::now() + 15s;
        while (!m_http->Get("/status") && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
        // The driver launches the binary named here in place of its default browser.
        Json capabilities = {{"capabilities",
                              {{"alwaysMatch",
                                {{"webkitgtk:browserOptions",
                                  {{"binary", kProgram.string()}, {"args", Json::array({"--velt-automation"})}}}}}}}};
        Json session = post("/session", capabilities);
        if (!session.contains("sessionId")) return *why = session.dump(), false;
        m_session = "/session/" + session["sessionId"].get<std::string>();
        auto ready = std::chrono::steady_clock::now() + 20s;
        // An error object also differs from true, so failed calls count as "not ready yet" until
        // the 20 s run out.
        while (run("return !!document.querySelector('#root > *')") != Json(true))
            if (std::chrono::steady_clock::now() > ready) return *why = "the page did not render", false;
        return true;
    }

    // The session is deleted while the driver still runs to handle it, then the driver is stopped
    // and reaped. The members go afterwards, so the display outlives both.
    ~PageSession() {
        if (!m_session.empty()) m_http->Delete(m_session.c_str());
        if (m_driver > 0) {
            ::kill(m_driver, SIGTERM);
            ::waitpid(m_driver, nullptr, 0);
        }
    }

    // Unwraps WebDriver's "value" envelope. Transport failures and unusable bodies become an
    // object with "error", and the driver's own errors arrive in the same form, so callers check
    // for the answer they expect.
    Json post(const std::string& path, const Json& body) {
        auto reply = m_http->Post(path.c_str(), body.dump(), "application/json");
        if (!reply) return Json{{"error", "no reply"}};
        auto value = tavrin::parse_json(reply->body);
        if (!value || !value->contains("value")) return Json{{"error", reply->body}};
        return (*value)["value"];
    }

    Json run(const std::string& script, const Json& args = Json::array()) {
        return post(m_session + "/execute/sync", {{"script", script}, {"args", args}});
    }

    // Starts a scenario and waits for its figures.
    Json scenario(const std::string& name, const Json& config, std::chrono::seconds limit) {
        // The call only starts the scenario and must answer true; progress is then read from
        // window.__danmakuScenario, which outlives the call.
        Json started = run(engine_script() + "\nreturn startDanmakuScenario(arguments[0], arguments[1]);",
                           Json::array({name, config}));
        if (started != Json(true)) return Json{{"error", started}};
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(500ms);
            Json state = run("return window.__danmakuScenario || null");
            // The type test comes first because value() throws on anything but an object, and an
            // unpublished state arrives as null.
            if (state.is_object() && state.value("done", false)) return state;
        }
        return Json{{"error", "no figures in time"}};
    }

private:
    // Declared first and so destroyed last, after the display and HTTP client.
    tavrin::test::Sandbox m_sandbox;
    std::unique_ptr<tavrin::test::XSession> m_x;
    pid_t m_driver = -1;
    std::unique_ptr<httplib::Client> m_http;
    std::string m_session;
};

}  // namespace

int main(int argc, char** argv) {
    // "invariants" prints the engine's invariant figures as JSON instead.
    bool invariants = argc > 1 && std::string(argv[1]) == "invariants";
    int seconds = argc > 1 && !invariants ? std::atoi(argv[1]) : 60;
    std::vector<int> loads;
    // Loads start at the second argument: `danmaku_bench 20 50 180` runs 50/s and 180/s for 20 s
    // each.
    for (int i = 2; i < argc; ++i) loads.push_back(std::atoi(argv[i]));
    if (loads.empty()) loads = {10, 50, 180};

    PageSession page;
    std::string why;
    if (!page.start(&why)) {
        std::fprintf(stderr, "danmaku_bench: %s\n", why.c_str());
        return 1;
    }
    // DANMAKU_SHOT=<png>: a screenshot of the screen a few seconds into a
    // 50/s load, for people to look at.
    if (const char* shot = std::getenv("DANMAKU_SHOT")) {
        // Uses run() because scenario() would wait for the end. The shot at about 5 s falls inside
        // the 8 s load.
        page.run(engine_script() + "\nreturn startDanmakuScenario('load', {rate: 50, seconds: 8});");
        std::this_thread::sleep_for(5s);
        pid_t import = tavrin::test::spawn_tied({"import", "-window", "root", shot});
        // Waits for the capture to finish, since returning tears down the display.
        if (import > 0) ::waitpid(import, nullptr, 0);
        return 0;
    }
    if (invariants) {
        Json state = page.scenario("invariants", Json::object(), 240s);
        std::printf("%s\n", state.dump(2).c_str());
        return state.contains("result") ? 0 : 1;
    }
    std::printf("danmaku engine in the program's web view, %d s per load\n", seconds);
    std::printf("%8s %8s %9s %9s %9s %7s %9s %9s %9s %9s %8s\n", "offered", "placed", "tick p50", "tick p95",
                "tick max", "long", "stalls50", "frame p50", "frame p95", "frame max", "peak el");
    for (int load : loads) {
        // The extra 60 s leave room for start-up and collecting figures: a 60 s load may take 120
        // s.
        Json state = page.scenario("load", {{"rate", load}, {"seconds", seconds}}, std::chrono::seconds(seconds + 60));
        if (!state.contains("result")) {
            std::fprintf(stderr, "danmaku_bench: %s\n", state.dump().c_str());
            return 1;
        }
        const Json& r = state["result"];
        // "n/a" keeps a missing API from reading as zero long tasks; the stalls50 column is filled
        // either way.
        std::string long_tasks = r["longTaskApi"].get<bool>() ? std::to_string(r["longTasksOver50Ms"].get<int>()) : "n/a";
        std::printf("%6d/s %6.1f/s %7.3fms %7.3fms %7.3fms %7s %9d %7.1fms %7.1fms %7.1fms %8d\n", load,
                    r["placedPerSecond"].get<double>(), r["tickP50Ms"].get<double>(), r["tickP95Ms"].get<double>(),
                    r["tickMaxMs"].get<double>(), long_tasks.c_str(), r["stallsOver50Ms"].get<int>(),
                    r["frameP50Ms"].get<double>(), r["frameP95Ms"].get<double>(), r["frameMaxMs"].get<double>(),
                    r["peakLive"].get<int>());
        // Shows each finished row at once even through a pipe, and keeps it if a later load fails.
        std::fflush(stdout);
    }
    std::printf("long: long-task entries over 50 ms (n/a where the engine has no long-task API); stalls50: a 10 ms "
                "timer late by more than 50 ms\n");
    return 0;
}
