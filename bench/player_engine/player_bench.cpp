// Playback-engine figures against a real (headless) mpv:
//   1. one "state" snapshot (14 properties on one connection) relative to
//      one bare get_property round trip on a connection of its own;
//   2. the time from open_player_window to mpv's first frame, with the
//      title streamed by a fake media server.
// Prints the figures; asserts nothing.

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "core/settings_store.h"
#include "player/mpv_ipc.h"
#include "player/mpv_launcher.h"
#include "player/player_control.h"
#include "player/player_session.h"
#include "support/fake_emby.h"
#include "support/sandbox.h"

using namespace tavrin;
using Clock = std::chrono::steady_clock;

namespace {

class BenchApp final : public AppHandle {
public:
    std::shared_ptr<Window> get_window(const std::string&) override { return nullptr; }
    Result<std::shared_ptr<Window>> create_window(const WindowSpec&) override { return Error("no windows"); }
    Result<void> emit(const std::string&, const Json&) override { return {}; }
    std::filesystem::path resource_dir() const override { return TAVRIN_BIN_DIR; }
    Result<void> open_url(const std::string&) override { return {}; }
};

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

struct Stats {
    double mean = 0, median = 0, p95 = 0;
};

Stats stats(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    Stats s;
    for (double x : v) s.mean += x;
    s.mean /= static_cast<double>(v.size());
    s.median = v[v.size() / 2];
    s.p95 = v[std::min(v.size() - 1, v.size() * 95 / 100)];
    return s;
}

bool wait_until(const std::function<bool()>& pred, std::chrono::seconds limit) {
    auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

}  // namespace

int main() {
    test::prepare_process_environment();
    test::Sandbox sandbox;
    auto work = sandbox.root() / "bench";
    std::filesystem::create_directories(work);
    auto clip = work / "clip.mkv";
    std::string make = "ffmpeg -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=25:duration=30 -f lavfi -i "
                       "sine=duration=30 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac '" +
                       clip.string() + "' </dev/null";
    if (std::system(make.c_str()) != 0) {
        std::fprintf(stderr, "ffmpeg failed\n");
        return 1;
    }
    auto mpv = work / "mpv";
    {
        std::FILE* f = std::fopen(mpv.c_str(), "w");
        std::fputs("#!/bin/sh\nexec /usr/bin/mpv --vo=null --ao=null --pause \"$@\"\n", f);
        std::fclose(f);
        ::chmod(mpv.c_str(), 0755);
    }

    BenchApp app;
    auto state = make_player_state();

    // 1. State snapshot against a bare round trip.
    {
        MpvStartInputs in;
        in.settings = default_settings();
        in.settings["mpvPath"] = mpv.string();
        in.media = {{"title", "bench"}, {"playUrl", clip.string()}};
        if (!start_mpv(app, *state, in)) return 1;
        auto pipe = mpv_ipc_path(*state).value();
        if (!wait_until([&] { return mpv_command_on_pipe(pipe, Json::array({"get_property", "duration"})).ok(); },
                        std::chrono::seconds(20))) {
            std::fprintf(stderr, "mpv did not answer\n");
            return 1;
        }
        constexpr int kCalls = 300;
        std::vector<double> bare, snapshot;
        for (int i = 0; i < kCalls; ++i) {
            auto t = Clock::now();
            (void)mpv_command_on_pipe(pipe, Json::array({"get_property", "pause"}));
            bare.push_back(ms_since(t));
            t = Clock::now();
            (void)player_mpv_control(*state, {{"action", "state"}});
            snapshot.push_back(ms_since(t));
        }
        auto b = stats(bare), s = stats(snapshot);
        std::printf("state snapshot vs bare get_property, %d calls each (ms)\n", kCalls);
        std::printf("  bare get_property  mean %.3f  median %.3f  p95 %.3f\n", b.mean, b.median, b.p95);
        std::printf("  state (14 props)   mean %.3f  median %.3f  p95 %.3f\n", s.mean, s.median, s.p95);
        std::printf("  ratio state/bare   mean %.2f  median %.2f\n", s.mean / b.mean, s.median / b.median);
        stop_mpv(*state);
    }

    // 2. open_player_window to the first frame.
    {
        test::FakeEmby emby;
        emby.add_item(test::emby_items::movie("m1", "Bench"));
        std::string body;
        {
            std::FILE* f = std::fopen(clip.c_str(), "rb");
            char buffer[65536];
            size_t n;
            while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) body.append(buffer, n);
            std::fclose(f);
        }
        emby.on("GET", "/Videos/m1/stream", test::Reply::text(200, body, "video/x-matroska"));
        Json settings = emby.logged_in_settings();
        settings["mpvPath"] = mpv.string();
        if (!write_config(settings)) return 1;

        auto app_ptr = std::make_shared<BenchApp>();
        constexpr int kRuns = 10;
        std::vector<double> opened, first_frame;
        for (int i = 0; i < kRuns; ++i) {
            auto t = Clock::now();
            Json answer = open_player_window(app_ptr, state, {{"media", {{"id", "m1"}, {"title", "Bench"}}}});
            opened.push_back(ms_since(t));
            if (answer["ok"] != true) {
                std::fprintf(stderr, "open failed: %s\n", dump_json(answer).c_str());
                return 1;
            }
            // The first frame has gone out once mpv reports the output
            // parameters of the video.
            bool shown = wait_until(
                [&] {
                    auto r = send_mpv_command_with_response(*state, Json::array({"get_property", "video-out-params"}));
                    return r.ok() && r->is_object();
                },
                std::chrono::seconds(30));
            if (!shown) {
                std::fprintf(stderr, "no first frame\n");
                return 1;
            }
            first_frame.push_back(ms_since(t));
        }
        auto o = stats(opened), f = stats(first_frame);
        std::printf("open_player_window against the fake server, %d runs (ms)\n", kRuns);
        std::printf("  command answered   mean %.1f  median %.1f\n", o.mean, o.median);
        std::printf("  first frame        mean %.1f  median %.1f  p95 %.1f\n", f.mean, f.median, f.p95);
        stop_mpv(*state);
    }
    return 0;
}
