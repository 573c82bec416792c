// The player page in the real program (the page harness: Xvfb, openbox,
// WebKitWebDriver; real mpv drawing a clip streamed by the fake media
// server):
//   - one poll cycle of the page (the "state" command through the bridge
//     until the page has rendered and committed the answer) against one
//     bare "state" call through the same bridge, as a ratio;
//   - CPU of the program's processes over 30 s (or
//     TAVRIN_PLAYER_BENCH_CPU_SECONDS) while playing and while paused, the
//     controls hidden both times (the main window idle on its settings
//     page), and from them the player's own share: the tree without mpv,
//     paused and against mpv's CPU while playing;
//   - paused with the controls shown and the pointer still;
//   - the web process while 50 comments a second run over the playing
//     film, beside the comment-free figure;
//   - the whole tree with mpv against bare mpv playing the same clip into
//     a plain X window of the player's size on the same display.
// TAVRIN_PLAYER_BENCH_SCRIPT: a script run in the player page before the
// CPU windows (a probe that stops something, to learn what it costs).
#include <signal.h>
#include <sys/wait.h>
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
#include "process_cpu.h"
#include "support/process.h"

using tavrin::Json;
using namespace std::chrono_literals;

namespace tavrin::bench {
namespace {

// The CPU window; TAVRIN_PLAYER_BENCH_CPU_SECONDS changes it.
int cpu_seconds() {
    const char* value = std::getenv("TAVRIN_PLAYER_BENCH_CPU_SECONDS");
    return value ? std::max(1, std::atoi(value)) : 30;
}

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

std::vector<BenchRow> not_run(const std::string& why) {
    return {{"player page not measured", 0, "", std::nullopt, why}};
}

// A comment document of `rate` scroll comments a second over `seconds`,
// in the common XML form.
std::string comment_document(int rate, int seconds) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><i>";
    for (int i = 0; i < rate * seconds; ++i)
        xml += "<d p=\"" + std::to_string(0.2 + static_cast<double>(i) / rate) + ",1,25,16777215\">弹幕 " +
               std::to_string(i) + "</d>";
    return xml + "</i>";
}

// Bare mpv playing the clip into a plain X window of width x height on the
// harness's display, the same output and decoding options as the player
// window's mpv: its CPU over the window, once it plays.
double bare_mpv_cpu(const std::filesystem::path& clip, int width, int height, int seconds) {
    std::string geometry = std::to_string(width) + "x" + std::to_string(height) + "+0+0";
    pid_t pid = test::spawn_tied({"/usr/bin/mpv", "--no-config", "--vo=x11", "--ao=null", "--osc=no", "--border=no",
                                  "--terminal=no", "--hwdec=auto-safe", "--force-window=immediate",
                                  "--geometry=" + geometry, "--length=" + std::to_string(seconds + 20), clip.string()});
    if (pid <= 0) return -1;
    // Start-up (opening the file, the first frames) is not playing.
    std::this_thread::sleep_for(4s);
    auto kinds = cpu_over(pid, std::chrono::seconds(seconds));
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    return cpu_sum(kinds);
}

}  // namespace

std::unique_ptr<test::PageHarness> start_marked(test::PageOptions options, const std::filesystem::path& program,
                                                const std::string& rendering, std::string* why);

namespace {

// One build on one rendering path; the poll figures only for the plain
// (or "after") run. suffix marks every CPU row.
std::vector<BenchRow> player_rows_of(const std::filesystem::path& program, const std::string& rendering,
                                     const std::string& mark, bool with_poll) {
    const std::string suffix = mark.empty() ? "" : " (" + mark + ")";
    std::string why;
    auto p = start_marked({}, program, rendering, &why);
    if (!p) return not_run(why);
    auto folder = p->sandbox().root();
    auto clip = folder / "bench-clip.mkv";
    std::string make =
        "ffmpeg -loglevel error -y -f lavfi -i testsrc=size=640x360:rate=25:duration=120"
        " -f lavfi -i sine=frequency=440:duration=120 -c:v libx264 -preset ultrafast"
        " -pix_fmt yuv420p -c:a aac -b:a 32k " +
        tavrin::test::shell_quote(clip.string()) + " </dev/null";
    if (std::system(make.c_str()) != 0) return not_run("ffmpeg failed");
    auto watchdog = folder / "bench-watchdog.lua";
    tavrin::test::write_file(watchdog, "mp.add_timeout(300, function() mp.command(\"quit\") end)\n");
    auto mpv = folder / "bench-mpv";
    tavrin::test::write_file(mpv, "#!/bin/sh\nexec /usr/bin/mpv --vo=x11 --ao=null --script=" +
                                      tavrin::test::shell_quote(watchdog.string()) + " \"$@\"\n");
    std::filesystem::permissions(mpv, std::filesystem::perms::owner_all);
    p->emby().add_item(tavrin::test::emby_items::movie("bench-film", "Bench Film"));
    p->emby().on("GET", "/Videos/bench-film/stream",
                 tavrin::test::Reply::text(200, tavrin::test::read_file(clip), "video/x-matroska"));
    Json settings = p->settings();
    settings["mpvPath"] = mpv.string();
    p->write_settings(settings);

    // The main window waits on its settings page, so its home carousel is
    // not part of the player's figures.
    p->click(".settings-button:not(.refresh-button)");
    p->wait_for_selector(".settings-page");
    Json detail = p->invoke("get_emby_detail", {{"payload", {{"id", "bench-film"}}}});
    std::string main_handle = p->current_handle();
    // Opens the player window over the film and waits for its video; ""
    // when that failed, else the window's handle.
    auto open_player = [&](const Json& player_settings, std::string* failure) -> std::string {
        Json opened = p->open_player(detail["v"]["data"]["media"], player_settings);
        if (!opened["v"].value("ok", false)) {
            *failure = "open failed: " + opened.dump();
            return "";
        }
        std::string player = p->wait_for_window({main_handle});
        if (player.empty() || !p->switch_to(player)) {
            *failure = "no player window";
            return "";
        }
        if (!p->wait_for("document.querySelector('.player-shell.is-video-ready')", 30s)) {
            *failure = "no video";
            return "";
        }
        return player;
    };
    std::string failure;
    if (open_player(Json::object(), &failure).empty()) return not_run(failure);

    // The controls shown over the video, the whole screen (the video is
    // not part of the page's own picture).
    if (p->wake_player()) {
        // The end of the controls' fade-in, however slowly a busy machine
        // draws it (they hide again 1.9 s after the pointer stopped).
        p->wait_for("getComputedStyle(document.querySelector('.player-bottombar')).opacity === '1'", 1500ms);
        p->screen_capture(shot_name("bench-player-controls", mark));
    }
    std::vector<BenchRow> rows;
    if (with_poll) {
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
        std::string resolution = "; the web view's clock ticks in about 1 ms";
        rows.push_back({"poll cycle, mean", mean(c), "ms", std::nullopt,
                        std::to_string(c.size()) + " polls, p50 " + std::to_string(quantile(c, 0.5)).substr(0, 5) +
                            ", p95 " + std::to_string(quantile(c, 0.95)).substr(0, 5) + resolution,
                        mean(b)});
        rows.push_back({"bare state call, mean", mean(b), "ms", std::nullopt,
                        std::to_string(b.size()) + " calls, p50 " + std::to_string(quantile(b, 0.5)).substr(0, 5) +
                            ", p95 " + std::to_string(quantile(b, 0.95)).substr(0, 5)});
        if (mean(b) > 0) rows.push_back({"poll cycle / bare call", mean(c) / mean(b), "x", std::nullopt, "means"});
    }

    pid_t root = program_pid(p->sandbox().root() / "local");
    if (root <= 0) {
        rows.push_back({"CPU not measured", 0, "", std::nullopt, "program process not found"});
        return rows;
    }
    // No pointer moves from here on, so the controls stay hidden.
    std::this_thread::sleep_for(3s);
    // A probe, e.g. one that stops a timer to learn what it costs.
    if (const char* probe = std::getenv("TAVRIN_PLAYER_BENCH_SCRIPT")) p->run(probe);
    bool hidden = p->run("return !document.querySelector('.player-shell.is-awake');") == Json(true);
    p->screen_capture(shot_name("bench-player-hidden", mark));
    const int seconds = cpu_seconds();
    std::string note = std::to_string(seconds) + " s, controls " + (hidden ? "hidden" : "SHOWN");
    auto add_cpu = [&](const std::string& state) {
        auto kinds = cpu_over(root, std::chrono::seconds(seconds));
        for (const auto& [name, percent] : kinds)
            rows.push_back({"CPU " + state + ", " + name + suffix, percent, "%", std::nullopt, note});
        return kinds;
    };
    auto playing = add_cpu("playing");
    double page_playing = cpu_sum(playing, {"mpv"});
    double mpv_playing = playing.count("mpv") ? playing["mpv"] : 0;
    rows.push_back({"player, controls hidden, playing: program tree without mpv / mpv" + suffix,
                    mpv_playing > 0 ? page_playing / mpv_playing : 0, "x", 0.5,
                    note + "; tree without mpv " + std::to_string(page_playing).substr(0, 5) + " %, mpv " +
                        std::to_string(mpv_playing).substr(0, 5) + " %"});
    p->invoke("player_mpv_control", {{"payload", {{"action", "set"}, {"name", "pause"}, {"value", true}}}});
    std::this_thread::sleep_for(2s);
    auto paused = add_cpu("paused");
    rows.push_back({"player, controls hidden, paused: program tree without mpv" + suffix, cpu_sum(paused, {"mpv"}), "%",
                    2.0, note});

    // The controls shown and the pointer still, paused: they hide 1.9 s
    // after the pointer's last move unless a popover is open, so the speed
    // popover holds them.
    if (p->click_control("button[title='速度']")) {
        std::this_thread::sleep_for(2500ms);  // the fades and the hide timer's time
        bool shown = p->run("return !!document.querySelector('.player-shell.is-awake');") == Json(true);
        auto kinds = cpu_over(root, std::chrono::seconds(seconds));
        rows.push_back(
            {"player, controls shown (speed popover open), pointer still, paused: program tree without mpv" + suffix,
             cpu_sum(kinds, {"mpv"}), "%", 3.0,
             std::to_string(seconds) + " s, controls " + (shown ? "shown" : "HIDDEN") + "; web process " +
                 std::to_string(kinds["web process"]).substr(0, 5) + " %, program " +
                 std::to_string(kinds["program"]).substr(0, 5) + " %"});
        p->click("button[title='速度']");
    } else {
        rows.push_back({"player, controls shown: not measured" + suffix, 0, "", std::nullopt, "no speed button"});
    }
    Json size = p->run("return [window.innerWidth, window.innerHeight];");
    p->invoke("player_mpv_control", {{"payload", {{"action", "set"}, {"name", "pause"}, {"value", false}}}});

    // The comments shown: pooled elements stay in the layer, hidden.
    const char* kShownComments = "document.querySelectorAll('.danmaku-scroll, .danmaku-top, .danmaku-bottom').length";
    // Danmaku at 50 comments a second while playing, the controls hidden:
    // the web process against its comment-free figure above.
    const int rate = 50;
    p->danmaku().on("GET", "/bench-comments.xml",
                    tavrin::test::Reply::text(200, comment_document(rate, 120), "text/xml; charset=utf-8"));
    p->invoke("player_window_control", {{"payload", {{"action", "close"}}}});
    p->switch_to(main_handle);
    test::PageHarness::eventually([&] { return p->handles().size() == 1; });
    Json with_danmaku = {{"danmakuEnabled", true}, {"danmakuApiUrl", p->danmaku().url() + "/bench-comments.xml"}};
    if (!open_player(with_danmaku, &failure).empty() && p->wait_for(std::string(kShownComments) + " > 0", 20s)) {
        std::this_thread::sleep_for(3s);
        p->screen_capture(shot_name("bench-player-danmaku", mark));
        auto kinds = cpu_over(root, std::chrono::seconds(seconds));
        int live = p->run(std::string("return ") + kShownComments + ";").get<int>();
        rows.push_back(
            {"player, danmaku " + std::to_string(rate) + "/s, playing, controls hidden: web process" + suffix,
             kinds["web process"], "%", std::nullopt,
             std::to_string(seconds) + " s, " + std::to_string(live) +
                 " comment elements at the end; baseline: the same without comments; tree without mpv " +
                 std::to_string(cpu_sum(kinds, {"mpv"})).substr(0, 5) + " %, mpv " +
                 std::to_string(kinds["mpv"]).substr(0, 5) + " %",
             playing["web process"]});
    } else {
        rows.push_back({"player, danmaku: not measured" + suffix, 0, "", std::nullopt,
                        failure.empty() ? "no comment shown" : failure});
    }
    p->invoke("player_window_control", {{"payload", {{"action", "close"}}}});
    p->switch_to(main_handle);
    test::PageHarness::eventually([&] { return p->handles().size() == 1; });

    // The whole tree with mpv against bare mpv playing the same clip into
    // a plain X window of the player's size, on the same display, the
    // player window closed.
    int width = size.is_array() ? size[0].get<int>() : 1280, height = size.is_array() ? size[1].get<int>() : 720;
    double bare = bare_mpv_cpu(clip, width, height, seconds);
    double whole = cpu_sum(playing);
    rows.push_back(
        {"bare mpv, same clip, plain X window of " + std::to_string(width) + "x" + std::to_string(height) + suffix,
         bare, "%", std::nullopt, std::to_string(seconds) + " s, --vo=x11, the player's output options"});
    rows.push_back({"player, controls hidden, playing: whole tree with mpv / bare mpv" + suffix,
                    bare > 0 ? whole / bare : 0, "x", 1.6,
                    "whole tree " + std::to_string(whole).substr(0, 5) + " %, bare mpv " +
                        std::to_string(bare).substr(0, 5) + " %"});
    return rows;
}

}  // namespace

std::vector<BenchRow> player_rows() {
    std::vector<BenchRow> rows;
    bool polled = false;
    for (const auto& [program, rendering, mark] : bench_variants()) {
        // The poll figures once, from the first run of the current build.
        auto some = player_rows_of(program, rendering, mark, program.empty() && !polled);
        polled = polled || program.empty();
        rows.insert(rows.end(), some.begin(), some.end());
    }
    return rows;
}

}  // namespace tavrin::bench
