// The player page in the real program (the page harness: Xvfb, openbox,
// WebKitWebDriver; real mpv drawing a clip streamed by the fake media
// server):
//   - one poll cycle of the page (the "state" command through the bridge
//     until the page has rendered and committed the answer) against one
//     bare "state" call through the same bridge, as a ratio;
//   - CPU of the program's processes over 30 s (or
//     TAVRIN_PLAYER_BENCH_CPU_SECONDS) while playing and while paused, the
//     controls hidden both times.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "page_bench.h"
#include "page_harness.h"

using tavrin::Json;
using namespace std::chrono_literals;

namespace tavrin::bench {
namespace {

// The CPU window; TAVRIN_PLAYER_BENCH_CPU_SECONDS changes it.
int cpu_seconds() {
    const char* value = std::getenv("TAVRIN_PLAYER_BENCH_CPU_SECONDS");
    return value ? std::max(1, std::atoi(value)) : 30;
}

std::string quote(const std::string& text) { return "'" + text + "'"; }

std::vector<double> numbers(const Json& list) {
    std::vector<double> out;
    if (list.is_array())
        for (const auto& v : list)
            if (v.is_number()) out.push_back(v.get<double>());
    return out;
}

double mean(const std::vector<double>& v) {
    double sum = 0;
    for (double x : v) sum += x;
    return v.empty() ? 0 : sum / static_cast<double>(v.size());
}

double quantile(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(static_cast<double>(v.size()) * q))];
}

std::string read_all(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::map<pid_t, pid_t> parents() {
    std::map<pid_t, pid_t> out;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        pid_t pid = std::atoi(entry.path().filename().c_str());
        if (pid <= 0) continue;
        std::string stat = read_all(entry.path() / "stat");
        auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 2));
        char state;
        pid_t ppid = 0;
        rest >> state >> ppid;
        out[pid] = ppid;
    }
    return out;
}

// The program of this harness: the test build whose data folder is ours
// (other programs may run on the same machine).
pid_t program_pid(const std::filesystem::path& local_app_data) {
    std::string wanted = "LOCALAPPDATA=" + local_app_data.string();
    for (const auto& [pid, ppid] : parents()) {
        auto dir = std::filesystem::path("/proc") / std::to_string(pid);
        if (read_all(dir / "comm").rfind("tavrin-automati", 0) != 0) continue;
        std::string env = read_all(dir / "environ");
        std::istringstream entries(env);
        for (std::string entry; std::getline(entries, entry, '\0');)
            if (entry == wanted) return pid;
    }
    return -1;
}

std::vector<pid_t> tree(pid_t root) {
    auto all = parents();
    std::vector<pid_t> out{root};
    for (size_t i = 0; i < out.size(); ++i)
        for (const auto& [pid, ppid] : all)
            if (ppid == out[i]) out.push_back(pid);
    return out;
}

long cpu_ticks(pid_t pid) {
    std::string stat = read_all("/proc/" + std::to_string(pid) + "/stat");
    auto close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(stat.substr(close + 2));
    std::string field;
    long ticks = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i)
        if (i == 14 || i == 15) ticks += std::atol(field.c_str());
    return ticks;
}

// CPU per kind of process (the program, its web processes, mpv), in
// percent of one core over the window.
std::map<std::string, double> cpu_over(pid_t root, std::chrono::seconds window) {
    std::map<pid_t, long> before;
    for (pid_t pid : tree(root)) before[pid] = cpu_ticks(pid);
    std::this_thread::sleep_for(window);
    std::map<std::string, double> out;
    double hz = static_cast<double>(::sysconf(_SC_CLK_TCK));
    for (pid_t pid : tree(root)) {
        std::string name = read_all("/proc/" + std::to_string(pid) + "/comm");
        if (!name.empty() && name.back() == '\n') name.pop_back();
        if (name.rfind("tavrin", 0) == 0) name = "program";
        else if (name.rfind("WebKitWebProces", 0) == 0) name = "web process";
        else if (name.rfind("WebKitNetworkPr", 0) == 0) name = "network process";
        long used = cpu_ticks(pid) - (before.count(pid) ? before[pid] : 0);
        out[name] += static_cast<double>(used) / hz / static_cast<double>(window.count()) * 100.0;
    }
    return out;
}

std::vector<BenchRow> not_run(const std::string& why) { return {{"player page not measured", 0, "", std::nullopt, why}}; }

}  // namespace

std::vector<BenchRow> player_rows() {
    std::string skip, error;
    auto p = tavrin::test::PageHarness::start({}, &skip, &error);
    if (!p) return not_run(skip.empty() ? error : skip);
    auto folder = p->sandbox().root();
    auto clip = folder / "bench-clip.mkv";
    std::string make = "ffmpeg -loglevel error -y -f lavfi -i testsrc=size=640x360:rate=25:duration=120"
                       " -f lavfi -i sine=frequency=440:duration=120 -c:v libx264 -preset ultrafast"
                       " -pix_fmt yuv420p -c:a aac -b:a 32k " + quote(clip.string()) + " </dev/null";
    if (std::system(make.c_str()) != 0) return not_run("ffmpeg failed");
    auto watchdog = folder / "bench-watchdog.lua";
    tavrin::test::write_file(watchdog, "mp.add_timeout(300, function() mp.command(\"quit\") end)\n");
    auto mpv = folder / "bench-mpv";
    tavrin::test::write_file(mpv, "#!/bin/sh\nexec /usr/bin/mpv --vo=x11 --ao=null --script=" + quote(watchdog.string()) +
                                      " \"$@\"\n");
    std::filesystem::permissions(mpv, std::filesystem::perms::owner_all);
    p->emby().add_item(tavrin::test::emby_items::movie("bench-film", "Bench Film"));
    p->emby().on("GET", "/Videos/bench-film/stream",
                 tavrin::test::Reply::text(200, tavrin::test::read_file(clip), "video/x-matroska"));
    Json settings = p->settings();
    settings["mpvPath"] = mpv.string();
    p->write_settings(settings);

    Json detail = p->invoke("get_emby_detail", {{"payload", {{"id", "bench-film"}}}});
    std::string main_handle = p->current_handle();
    Json opened = p->invoke("open_player_window", {{"payload",
                                                    {{"media", detail["v"]["data"]["media"]},
                                                     {"parentMedia", nullptr},
                                                     {"episodes", Json::array()},
                                                     {"mediaSourceId", ""},
                                                     {"resource", nullptr},
                                                     {"playerSettings", Json::object()}}}});
    if (!opened["v"].value("ok", false)) return not_run("open failed: " + opened.dump());
    std::string player = p->wait_for_window({main_handle});
    if (player.empty() || !p->switch_to(player)) return not_run("no player window");
    if (!p->wait_for("document.querySelector('.player-shell.is-video-ready')", 30s)) return not_run("no video");

    // The page records its polls while this array exists.
    p->run("window.__tavrinPollTimes = []; return true;");
    std::this_thread::sleep_for(15s);
    Json cycles = p->run("const t = window.__tavrinPollTimes; window.__tavrinPollTimes = undefined; return t;");
    Json bare = p->run_async(R"(
      const times = [];
      for (let i = 0; i < 40; i += 1) {
        const started = performance.now();
        await window.__VELT_INTERNALS__.invoke('player_mpv_control', { payload: { action: 'state' } });
        times.push(performance.now() - started);
      }
      return times;
    )");
    auto c = numbers(cycles), b = numbers(bare);
    std::vector<BenchRow> rows;
    std::string resolution = "; the web view's clock ticks in about 1 ms";
    rows.push_back({"poll cycle, mean", mean(c), "ms", std::nullopt,
                    std::to_string(c.size()) + " polls, p50 " + std::to_string(quantile(c, 0.5)).substr(0, 5) +
                        ", p95 " + std::to_string(quantile(c, 0.95)).substr(0, 5) + resolution,
                    mean(b)});
    rows.push_back({"bare state call, mean", mean(b), "ms", std::nullopt,
                    std::to_string(b.size()) + " calls, p50 " + std::to_string(quantile(b, 0.5)).substr(0, 5) +
                        ", p95 " + std::to_string(quantile(b, 0.95)).substr(0, 5)});
    if (mean(b) > 0) rows.push_back({"poll cycle / bare call", mean(c) / mean(b), "x", std::nullopt, "means"});

    pid_t root = program_pid(p->sandbox().root() / "local");
    if (root <= 0) {
        rows.push_back({"CPU not measured", 0, "", std::nullopt, "program process not found"});
        return rows;
    }
    // No pointer moves from here on, so the controls stay hidden.
    std::this_thread::sleep_for(3s);
    bool hidden = p->run("return !document.querySelector('.player-shell.is-awake');") == Json(true);
    const int seconds = cpu_seconds();
    std::string note = std::to_string(seconds) + " s, controls " + (hidden ? "hidden" : "SHOWN");
    auto add_cpu = [&](const std::string& state) {
        for (const auto& [name, percent] : cpu_over(root, std::chrono::seconds(seconds)))
            rows.push_back({"CPU " + state + ", " + name, percent, "%", std::nullopt, note});
    };
    add_cpu("playing");
    p->invoke("player_mpv_control", {{"payload", {{"action", "set"}, {"name", "pause"}, {"value", true}}}});
    std::this_thread::sleep_for(2s);
    add_cpu("paused");
    p->invoke("player_window_control", {{"payload", {{"action", "close"}}}});
    return rows;
}

}  // namespace tavrin::bench
