// The player page in the real program (Xvfb, openbox, WebKitWebDriver,
// real mpv drawing a clip streamed by a fake media server):
//   1. one poll cycle of the page (the "state" command through the bridge
//      until the page has rendered the answer) against one bare "state"
//      call through the same bridge, as a ratio;
//   2. CPU use of the program's processes over 30 s while playing and
//      while paused, the controls hidden both times.
// Prints the figures; asserts nothing.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include <httplib.h>

#include "core/json_util.h"
#include "support/fake_emby.h"
#include "support/sandbox.h"
#include "x_session.h"

using tavrin::Json;
using namespace std::chrono_literals;
namespace items = tavrin::test::emby_items;

namespace {

// The folder of the built binaries; the program the driver launches is taken from here.
const std::filesystem::path kBin = TAVRIN_BIN_DIR;
// Length of each CPU window, once for playing and once for paused; the printed heading uses the
// same value.
constexpr int kMeasureSeconds = 30;

// Quotes a path for the shell. Nothing is escaped, so the text must not contain a single quote.
std::string quote(const std::string& text) { return "'" + text + "'"; }

// Binding to port 0 lets the kernel pick an unused port, and getsockname reads back which one it
// was. The socket is closed before returning so that the driver can bind the same number.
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

// A small WebDriver client for one browser session. start must come first: it creates the HTTP
// client and the session path that the other calls build on. Failed requests come back as JSON
// values and not as exceptions, so callers check the content.
class Driver {
public:
    bool start(int port) {
        m_http = std::make_unique<httplib::Client>("127.0.0.1", port);
        // The reply to a script arrives when the script has finished, so a request may stay open
        // for a long time.
        m_http->set_read_timeout(120, 0);
        // The driver process has just been started and may not listen yet, so its status is asked
        // for every 50 ms, for up to 15 s. If it never answers, the session request below fails
        // and start returns false.
        auto deadline = std::chrono::steady_clock::now() + 15s;
        while (!m_http->Get("/status") && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
        // The browser options make the driver launch the program under test in place of a stock
        // browser.
        Json caps = {{"capabilities",
                      {{"alwaysMatch",
                        {{"webkitgtk:browserOptions",
                          {{"binary", (kBin / "tavrin-automation").string()},
                           {"args", Json::array({"--velt-automation"})}}}}}}}};
        Json session = post("/session", caps);
        // A refused session or a missing reply gives an object without this key.
        if (!session.contains("sessionId")) return false;
        m_session = "/session/" + session["sessionId"].get<std::string>();
        return true;
    }
    // Deleting the session also ends the program the driver launched. Without a session there is
    // nothing to delete.
    void stop() {
        if (!m_session.empty()) m_http->Delete(m_session.c_str());
    }
    // WebDriver wraps each result in "value", which is taken off here. The path is used as it
    // stands, so callers add the session part themselves, whereas get puts it in front.
    Json post(const std::string& path, const Json& body) {
        auto reply = m_http->Post(path.c_str(), body.dump(), "application/json");
        if (!reply) return Json{{"error", "no reply"}};
        auto value = tavrin::parse_json(reply->body);
        return value && value->contains("value") ? (*value)["value"] : Json{{"error", reply->body}};
    }
    // Yields null JSON when there is no reply or no "value" in it.
    Json get(const std::string& path) {
        auto reply = m_http->Get((m_session + path).c_str());
        auto value = reply ? tavrin::parse_json(reply->body) : std::nullopt;
        return value && value->contains("value") ? (*value)["value"] : Json();
    }
    Json run(const std::string& script) { return post(m_session + "/execute/sync", {{"script", script}, {"args", Json::array()}}); }
    // An asynchronous script ends when it calls the callback that the driver passes as the last
    // argument; the scripts reach it under the name done.
    Json run_async(const std::string& script) {
        return post(m_session + "/execute/async",
                    {{"script", "const done = arguments[arguments.length - 1]; " + script}, {"args", Json::array()}});
    }
    // Command and payload are dumped as JSON, which makes them valid JavaScript literals with
    // their quotes escaped. A rejected call is turned into an object with "e"; otherwise done
    // would not be called and the script would wait for its timeout.
    Json invoke(const std::string& command, const Json& payload) {
        return run_async("window.__VELT_INTERNALS__.invoke(" + Json(command).dump() + ", {payload: " + payload.dump() +
                         "}).then(done, e => done({e: String(e)}));");
    }
    bool wait_for(const std::string& script, std::chrono::seconds limit) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            // Just the boolean true counts; scripts turn other values into one with "!!". An error
            // reply is taken as not yet, which lets the wait run while a page is still loading.
            if (run(script) == Json(true)) return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }
    const std::string& session() const { return m_session; }

private:
    std::unique_ptr<httplib::Client> m_http;
    std::string m_session;
};

// Processes below root (root included), by pid.
std::vector<pid_t> tree(pid_t root) {
    std::map<pid_t, pid_t> parent;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        pid_t pid = std::atoi(entry.path().filename().c_str());
        if (pid <= 0) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // Searching from the end skips any ')' inside the command name; the state and the parent's
        // pid follow it.
        auto close = line.rfind(')');
        std::istringstream rest(line.substr(close + 2));
        char state;
        pid_t ppid;
        rest >> state >> ppid;
        parent[pid] = ppid;
    }
    std::vector<pid_t> out{root};
    // The list is its own work queue: a pid appended here is visited later as a parent, until no
    // new children turn up.
    for (size_t i = 0; i < out.size(); ++i)
        for (const auto& [pid, ppid] : parent)
            if (ppid == out[i]) out.push_back(pid);
    return out;
}

// Gives an empty name when the process has gone; getline drops the line break at the end of comm.
std::string name_of(pid_t pid) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// utime + stime in clock ticks.
long cpu_ticks(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return 0;
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    std::string field;
    long utime = 0, stime = 0;
    // Counting starts at 3 because the pid and the name have been cut off; fields 14 and 15 are
    // the two times.
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::atol(field.c_str());
        if (i == 15) stime = std::atol(field.c_str());
    }
    return utime + stime;
}

// CPU per process name, in percent of one core, over the window.
std::map<std::string, double> cpu_over(pid_t root, std::chrono::seconds window) {
    std::map<pid_t, long> before;
    for (pid_t pid : tree(root)) before[pid] = cpu_ticks(pid);
    std::this_thread::sleep_for(window);
    std::map<std::string, double> out;
    double hz = static_cast<double>(::sysconf(_SC_CLK_TCK));
    for (pid_t pid : tree(root)) {
        // A process that was not there at the start has used all its ticks within the window.
        long used = cpu_ticks(pid) - (before.count(pid) ? before[pid] : 0);
        // 300 ticks at 100 per second over 30 s are 10 percent. Processes of the same name share
        // one entry, and several busy threads can take it above 100.
        out[name_of(pid)] += used / hz / static_cast<double>(window.count()) * 100.0;
    }
    return out;
}

// The driver is the root of the measured tree but not part of the program, so its own share is
// left out of the line.
void print_cpu(const char* label, const std::map<std::string, double>& cpu) {
    std::printf("  %-28s", label);
    for (const auto& [name, percent] : cpu)
        if (name != "WebKitWebDriver") std::printf("  %s %.1f%%", name.c_str(), percent);
    std::printf("\n");
}

// Like median and p95 it gives 0 for an empty list, so a run without samples still prints.
double mean(const std::vector<double>& v) {
    double sum = 0;
    for (double x : v) sum += x;
    return v.empty() ? 0 : sum / static_cast<double>(v.size());
}

// Sorts its own copy. For an even count this is the upper of the two middle values: index 20 of 40
// samples.
double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Reads the sorted copy 95 percent of the way in: index 38 of 40 samples.
double p95(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, v.size() * 95 / 100)];
}

// Picks the numbers out of a script's answer. An error object or null gives an empty list, so a
// failed script shows up as zero samples.
std::vector<double> numbers(const Json& list) {
    std::vector<double> out;
    if (list.is_array())
        for (const auto& v : list)
            if (v.is_number()) out.push_back(v.get<double>());
    return out;
}

}  // namespace

int main() {
    // A missing driver or X server ends the run with 0, so a machine without them counts as
    // skipped; later failures return 1.
    if (!std::filesystem::exists("/usr/bin/WebKitWebDriver")) {
        std::printf("player_page: WebKitWebDriver is not installed\n");
        return 0;
    }
    std::string why;
    auto x = tavrin::test::XSession::start(&why);
    if (!x) {
        std::printf("player_page: no X server: %s\n", why.c_str());
        return 0;
    }
    tavrin::test::set_webkit_test_environment();
    tavrin::test::Sandbox sandbox;
    // The runtime folder is to be accessible to its owner alone, hence mode 0700. The variable is
    // set before the driver is spawned so that the programs started below inherit it.
    auto runtime = sandbox.root() / "runtime";
    std::filesystem::create_directories(runtime);
    ::chmod(runtime.c_str(), 0700);
    sandbox.set_env("XDG_RUNTIME_DIR", runtime.string());

    auto clip = sandbox.root() / "clip.mkv";
    // 120 s is long enough for the clip to keep playing through the 12 s of page polls, the bare
    // calls and the 3 + 30 s of the first CPU part.
    std::string make = "ffmpeg -loglevel error -y -f lavfi -i testsrc=size=640x360:rate=25:duration=120"
                       " -f lavfi -i sine=frequency=440:duration=120 -c:v libx264 -preset ultrafast"
                       " -pix_fmt yuv420p -c:a aac -b:a 32k " + quote(clip.string()) + " </dev/null";
    if (std::system(make.c_str()) != 0) {
        std::printf("player_page: ffmpeg failed\n");
        return 1;
    }
    // Makes mpv quit by itself after 300 s, so it can't stay behind if this program dies early.
    // The fixed waits once it plays add up to 77 s, well below that; longer windows would need a
    // longer limit.
    auto watchdog = sandbox.root() / "watchdog.lua";
    tavrin::test::write_file(watchdog, "mp.add_timeout(300, function() mp.command(\"quit\") end)\n");
    auto mpv = sandbox.root() / "mpv-window";
    // The wrapper makes mpv draw into an X11 window without sound and load the watchdog, ahead of
    // the arguments the program passes. exec lets mpv take over the script's process, so CPU is
    // counted under mpv's own name.
    tavrin::test::write_file(mpv, "#!/bin/sh\nexec /usr/bin/mpv --vo=x11 --ao=null --script=" + quote(watchdog.string()) +
                                      " \"$@\"\n");
    std::filesystem::permissions(mpv, std::filesystem::perms::owner_all);

    tavrin::test::FakeEmby emby;
    emby.add_item(items::movie("m1", "Bench Film"));
    emby.on("GET", "/Videos/m1/stream",
            tavrin::test::Reply::text(200, tavrin::test::read_file(clip), "video/x-matroska"));
    // The login and the mpv path have to be on disk before the driver launches the program.
    Json settings = emby.logged_in_settings();
    settings["mpvPath"] = mpv.string();
    std::filesystem::create_directories(sandbox.data_dir());
    tavrin::test::write_file(sandbox.settings_file(), settings.dump(2));

    int port = free_port();
    pid_t driver_pid = tavrin::test::spawn_tied({"WebKitWebDriver", "--port=" + std::to_string(port)});
    Driver driver;
    if (driver_pid <= 0 || !driver.start(port)) {
        std::printf("player_page: no WebDriver session\n");
        return 1;
    }
    // The way out once a session exists. The session is deleted while the driver can still answer,
    // then the driver is ended and waited for so that no zombie remains. The code is handed back
    // for main to return.
    auto finish = [&](int code) {
        driver.stop();
        ::kill(driver_pid, SIGTERM);
        int status = 0;
        ::waitpid(driver_pid, &status, 0);
        return code;
    };
    // Commands can be sent when the bridge object exists and the page has put something into its
    // root element.
    if (!driver.wait_for("return !!window.__VELT_INTERNALS__ && !!document.querySelector('#root > *')", 30s))
        return finish(1);
    Json detail = driver.invoke("get_emby_detail", {{"id", "m1"}});
    Json opened = driver.invoke("open_player_window", {{"media", detail["data"]["media"]},
                                                       {"parentMedia", nullptr},
                                                       {"episodes", Json::array()},
                                                       {"mediaSourceId", ""},
                                                       {"resource", nullptr},
                                                       {"playerSettings", Json::object()}});
    if (!opened.value("ok", false)) {
        std::printf("player_page: open failed: %s\n", opened.dump().c_str());
        return finish(1);
    }
    // The first window's handle is kept so that the player's can be recognised as the one that
    // differs. It is looked for up to 200 times at 100 ms, about 20 s.
    std::string main_handle = driver.get("/window").get<std::string>();
    std::string player_handle;
    for (int i = 0; i < 200 && player_handle.empty(); ++i) {
        for (const auto& handle : driver.get("/window/handles"))
            if (handle != main_handle) player_handle = handle;
        std::this_thread::sleep_for(100ms);
    }
    // From here on scripts run in the player window; without the switch they would look for the
    // player's elements in the main one.
    driver.post(driver.session() + "/window", {{"handle", player_handle}});
    if (!driver.wait_for("return !!document.querySelector('.player-shell.is-video-ready')", 30s)) return finish(1);

    // The page's own polls, timed from the call until the page has
    // rendered the answer (the page records them while this array exists).
    driver.run("window.__tavrinPollTimes = []; return true;");
    // Lets the page collect polls of its own before the bare calls add to the load on the bridge.
    std::this_thread::sleep_for(12s);
    // The 40 calls run one after another, each awaited before the next, so a sample is one full
    // trip over the bridge without rendering. The page's polls go on meanwhile and are still
    // recorded.
    Json bare = driver.run_async(R"(
      (async () => {
        const times = [];
        for (let i = 0; i < 40; i += 1) {
          const started = performance.now();
          await window.__VELT_INTERNALS__.invoke('player_mpv_control', { payload: { action: 'state' } });
          times.push(performance.now() - started);
        }
        done(times);
      })();
    )");
    // Takes the samples and removes the array in one script, which ends the recording before CPU
    // is measured.
    Json cycles = driver.run("const t = window.__tavrinPollTimes; window.__tavrinPollTimes = undefined; return t;");
    double cycle_median = median(numbers(cycles)), bare_median = median(numbers(bare));
    std::printf("player page poll cycle (real web view, real mpv)\n");
    // The ratio uses means because single times move in steps of the clock: medians of short calls
    // land on whole steps, while a mean over many samples resolves finer.
    double cycle_mean = mean(numbers(cycles)), bare_mean = mean(numbers(bare));
    std::printf("  page poll cycle: %zu samples, mean %.2f ms, median %.2f ms, p95 %.2f ms\n", numbers(cycles).size(),
                cycle_mean, cycle_median, p95(numbers(cycles)));
    std::printf("  bare state call: %zu samples, mean %.2f ms, median %.2f ms, p95 %.2f ms\n", numbers(bare).size(),
                bare_mean, bare_median, p95(numbers(bare)));
    // Without bare samples the mean is 0, and the ratio is left out.
    if (bare_mean > 0) std::printf("  ratio cycle / bare (means): %.2f\n", cycle_mean / bare_mean);
    std::printf("  (the web view's clock has a resolution of about 1 ms)\n");

    // CPU: the program (UI process), its web and network processes, mpv.
    // No pointer moves, so the controls stay hidden.
    pid_t root = driver_pid;
    // Gives the measuring calls time to settle before the controls are checked and the first
    // window starts.
    std::this_thread::sleep_for(3s);
    // Checked once, ahead of both windows; a failed script is reported as SHOWN.
    bool hidden = driver.run("return !document.querySelector('.player-shell').classList.contains('is-awake')") == Json(true);
    std::printf("player page CPU over %d s, controls %s (percent of one core)\n", kMeasureSeconds,
                hidden ? "hidden" : "SHOWN");
    print_cpu("playing:", cpu_over(root, std::chrono::seconds(kMeasureSeconds)));
    // Pausing goes through the same bridge command as the polls; the wait after it keeps the
    // change of state out of the second window.
    driver.invoke("player_mpv_control", {{"action", "set"}, {"name", "pause"}, {"value", true}});
    std::this_thread::sleep_for(2s);
    print_cpu("paused:", cpu_over(root, std::chrono::seconds(kMeasureSeconds)));
    driver.invoke("player_window_control", {{"action", "close"}});
    return finish(0);
}
