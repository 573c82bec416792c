// Playback-engine figures, against a real headless mpv where mpv is in it:
//   1. one "state" poll (answered from the observed copy) against one bare
//      IPC round trip (get_property of one property on a connection of its
//      own), mpv playing a clip with video, audio and two subtitle tracks;
//      the batch the poll falls back to, for reference;
//   2. a 10,000-item library page: converting its items to media items
//      against parsing its JSON alone;
//   3. the time from open_player_window to mpv's first frame, the title
//      streamed by a fake media server.
// Figure lines are "name<TAB>value<TAB>unit<TAB>goal" ("-": no goal);
// lines starting with '#' are for people. Asserts nothing.

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/settings_store.h"
#include "media/media_item.h"
#include "player/mpv_ipc.h"
#include "player/mpv_launcher.h"
#include "player/mpv_observer.h"
#include "player/player_control.h"
#include "player/player_session.h"
#include "support/fake_emby.h"
#include "support/sandbox.h"

using namespace tavrin;
using Clock = std::chrono::steady_clock;

namespace {

// The application handle the player code needs, without a user interface: looking up a window
// gives null, creating one gives an error, and events and links are accepted and dropped.
// resource_dir is the one answer with content, the build's binary folder.
class BenchApp final : public AppHandle {
public:
    std::shared_ptr<Window> get_window(const std::string&) override { return nullptr; }
    Result<std::shared_ptr<Window>> create_window(const WindowSpec&) override { return Error("no windows"); }
    Result<void> emit(const std::string&, const Json&) override { return {}; }
    std::filesystem::path resource_dir() const override { return TAVRIN_BIN_DIR; }
    Result<void> open_url(const std::string&) override { return {}; }
};

// Based on the steady clock, so a change of the system time during a run can't distort a figure.
double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

struct Stats {
    double mean = 0, median = 0, p95 = 0;
};

// Takes its own copy of the samples because it sorts them. v must not be empty: the mean divides
// by its size and the median reads an element. The median is the upper of the two middle values
// when the count is even. With 500 samples it is index 250 and p95 is index 475; with 7 samples
// they are indexes 3 and 6.
Stats stats(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    Stats s;
    for (double x : v) s.mean += x;
    s.mean /= static_cast<double>(v.size());
    s.median = v[v.size() / 2];
    s.p95 = v[std::min(v.size() - 1, v.size() * 95 / 100)];
    return s;
}

// Tries pred about every 2 ms. The limit is checked between tries, so a pred that blocks can make
// the wait longer than limit; once the deadline has passed, pred is not asked again.
bool wait_until(const std::function<bool()>& pred, std::chrono::seconds limit) {
    auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

// Prints one figure line in the tab-separated format; names, units and goals must therefore hold
// no tabs or line breaks.
void row(const std::string& name, double value, const std::string& unit, const std::string& goal = "-") {
    std::printf("%s\t%.4f\t%s\t%s\n", name.c_str(), value, unit.c_str(), goal.c_str());
}

void heading(const std::string& text) { std::printf("# %s\n", text.c_str()); }

bool write_text(const std::filesystem::path& path, const std::string& text) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return false;
    bool ok = std::fputs(text.c_str(), f) >= 0;
    // fclose writes out what is still buffered, so a full disk may show up here first; the file is
    // closed even when fputs has failed.
    return std::fclose(f) == 0 && ok;
}

// The command goes through the shell. Standard input is empty because ffmpeg otherwise reads keys
// from the terminal while it works. True means exit status 0.
bool run(const std::string& command) { return std::system((command + " </dev/null").c_str()) == 0; }

// 30 s of video and audio with two subtitle tracks.
bool make_clip(const std::filesystem::path& folder, const std::filesystem::path& clip) {
    auto en = folder / "en.srt", ja = folder / "ja.srt";
    if (!write_text(en, "1\n00:00:00,000 --> 00:00:30,000\nHello\n") ||
        !write_text(ja, "1\n00:00:00,000 --> 00:00:30,000\nKonnichiwa\n"))
        return false;
    // Inputs are numbered in the order given: 0 is the test picture, 1 the tone, 2 and 3 the
    // subtitle files. The four -map options thus yield four tracks, the number state_poll waits
    // for. The paths stand in single quotes, so they must not contain one.
    return run(
        "ffmpeg -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=25:duration=30 -f lavfi -i "
        "sine=duration=30 -i '" +
        en.string() + "' -i '" + ja.string() +
        "' -map 0:v -map 1:a -map 2:s -map 3:s -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac "
        "-c:s srt -metadata:s:s:0 language=eng -metadata:s:s:1 language=jpn '" +
        clip.string() + "'");
}

// Writes a shell script that stands in for the mpv binary: it adds the null outputs and the given
// options, then passes on the arguments it was called with. exec replaces the shell, so the
// process that was started becomes mpv itself and signals reach it directly.
bool make_mpv(const std::filesystem::path& path, const std::string& options) {
    if (!write_text(path, "#!/bin/sh\nexec /usr/bin/mpv --vo=null --ao=null " + options + " \"$@\"\n")) return false;
    // Without the execute bit the script could not be started as a program.
    return ::chmod(path.c_str(), 0755) == 0;
}

// Starts mpv on the clip, waits until it plays and times three ways of asking for its state.
// Returns 0 after printing the rows, or 1 when mpv can't be started or is not ready in 30 s.
int state_poll(BenchApp& app, PlayerState& state, const std::filesystem::path& clip, const std::filesystem::path& mpv) {
    MpvStartInputs in;
    in.settings = default_settings();
    in.settings["mpvPath"] = mpv.string();
    in.media = {{"title", "bench"}, {"playUrl", clip.string()}};
    if (!start_mpv(app, state, in)) return 1;
    auto pipe = mpv_ipc_path(state).value();
    // Timing starts once the observer is ready, all four tracks are listed and playback has passed
    // half a second, so the start of mpv stays out of the samples. The observer is checked first
    // because the poll is meant to be answered from its copy.
    bool ready = wait_until(
        [&] {
            auto observer = mpv_observer(state);
            if (!observer || !observer->ready()) return false;
            auto data = player_mpv_control(state, {{"action", "state"}})["data"];
            return data["tracks"].size() == 4 && data["time"].get<double>() > 0.5;
        },
        std::chrono::seconds(30));
    if (!ready) {
        std::fprintf(stderr, "mpv did not start playing\n");
        return 1;
    }

    constexpr int kCalls = 500;
    std::vector<double> bare, poll, batch;
    // The three kinds of call take turns within each pass, so a change in the machine's load over
    // the run touches all of them instead of just one series.
    for (int i = 0; i < kCalls; ++i) {
        auto t = Clock::now();
        (void)mpv_command_on_pipe(pipe, Json::array({"get_property", "pause"}));
        bare.push_back(ms_since(t));
        t = Clock::now();
        (void)player_mpv_control(state, {{"action", "state"}});
        poll.push_back(ms_since(t));
        // What a poll costs when it falls back (and cost on every poll before).
        t = Clock::now();
        // This sample covers the request and also the building of the status from the answer,
        // including the copy of the track list into a vector. When the request fails or the list
        // is absent, the status step is skipped and the time is still recorded.
        auto map = send_mpv_property_batch(state, playback_status_properties());
        if (map && map->count("track-list")) {
            const Json& list = map->at("track-list");
            (void)playback_status(*map, std::vector<Json>(list.begin(), list.end()), false);
        }
        batch.push_back(ms_since(t));
    }
    // Has to be read before stop_mpv. If the observer is gone by now, the note line says so, since
    // some polls may then not have been answered from the observed copy.
    bool still_observed = mpv_observer(state) && mpv_observer(state)->ready();
    stop_mpv(state);
    auto b = stats(bare), p = stats(poll), f = stats(batch);
    heading("state poll against one bare IPC round trip, mpv playing (video, audio, 2 subtitle tracks), " +
            std::to_string(kCalls) + " calls each; medians (mean / p95 in the note lines)");
    std::printf("#   bare get_property  mean %.3f  median %.3f  p95 %.3f ms\n", b.mean, b.median, b.p95);
    std::printf("#   state poll         mean %.3f  median %.3f  p95 %.3f ms%s\n", p.mean, p.median, p.p95,
                still_observed ? "" : "  (observer lost during the run)");
    std::printf("#   batch fallback     mean %.3f  median %.3f  p95 %.3f ms\n", f.mean, f.median, f.p95);
    row("player.ipc_round_trip", b.median, "ms");
    row("player.state_poll", p.median, "ms");
    // Below 1 the poll is cheaper than a round trip: medians of 0.05 ms and 0.20 ms give 0.25,
    // within the goal of 0.5.
    row("player.state_poll_vs_round_trip", p.median / b.median, "x", "<=0.5");
    row("player.state_batch_fallback", f.median, "ms");
    row("player.state_batch_vs_round_trip", f.median / b.median, "x");
    return 0;
}

// A library page as the media server sends it: movies and episodes with
// their media sources, user data and images.
std::string library_page(int count) {
    namespace items = test::emby_items;
    Json list = Json::array();
    // Even indexes become movies and odd ones episodes, so 10,000 items are half of each. The
    // remainders vary the fields while keeping every run's page the same. Item 22, for example, is
    // a movie of 1992 with a position of 10000000 ticks and one play, not played, and a favourite.
    for (int i = 0; i < count; ++i) {
        std::string id = std::to_string(100000 + i);
        if (i % 2 == 0) {
            list.push_back(items::movie(id, "Title " + id, 1970 + i % 50,
                                        {{"UserData",
                                          {{"PlaybackPositionTicks", (i % 7) * 10000000LL},
                                           {"PlayCount", i % 3},
                                           {"Played", i % 5 == 0},
                                           {"IsFavorite", i % 11 == 0}}}}));
        } else {
            // Item 1 becomes season 2, episode 2 of series "s1"; the series and season ids repeat,
            // so many episodes share them.
            list.push_back(items::episode(id, "s" + std::to_string(i % 40), "season" + std::to_string(i % 120),
                                          1 + i % 6, 1 + i % 24, {{"Overview", "Episode " + id + " of a series."}}));
        }
    }
    return dump_json(Json{{"Items", list}, {"TotalRecordCount", count}, {"StartIndex", 0}});
}

// Builds the page text once and then parses and converts it afresh in each run, timing the two
// steps separately. If the text can't be parsed, it returns without printing a row, and main goes
// on.
void library_conversion() {
    constexpr int kItems = 10000;
    constexpr int kRuns = 7;
    const Json config = {{"embyServerUrl", "http://127.0.0.1:8096"}, {"embyAccessToken", "token-1"}};
    std::string text = library_page(kItems);
    std::vector<double> parse, convert;
    size_t made = 0;
    for (int i = 0; i < kRuns; ++i) {
        auto t = Clock::now();
        auto page = parse_json(text);
        parse.push_back(ms_since(t));
        if (!page) return;
        // The clock restarts here so that the conversion figure holds no parsing time.
        t = Clock::now();
        auto media = adapt_media_items(config, (*page)["Items"]);
        convert.push_back(ms_since(t));
        // Each run converts the same items, so the count of the last one serves for the heading.
        made = media.size();
    }
    auto p = stats(parse), c = stats(convert);
    heading("library page of " + std::to_string(kItems) + " items (" + std::to_string(text.size() / 1024) +
            " KiB of JSON) to " + std::to_string(made) + " media items, " + std::to_string(kRuns) + " runs; medians");
    row("media.library_page_parse", p.median, "ms");
    row("media.library_page_convert", c.median, "ms");
    row("media.library_page_convert_vs_parse", c.median / p.median, "x");
}

// Serves the clip from a fake media server and measures how long opening the player takes, up to
// the answer and up to the picture. Returns 1 when the clip can't be read, the settings can't be
// written, or a run fails to open or to show a frame in 30 s.
int first_frame(const std::shared_ptr<PlayerState>& state, const std::filesystem::path& clip,
                const std::filesystem::path& mpv) {
    test::FakeEmby emby;
    emby.add_item(test::emby_items::movie("m1", "Bench"));
    // The whole clip is held in memory, read in blocks of up to 64 KiB, so the reply does not
    // depend on reading the file during a measurement.
    std::string body;
    {
        std::FILE* f = std::fopen(clip.c_str(), "rb");
        if (!f) return 1;
        char buffer[65536];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) body.append(buffer, n);
        std::fclose(f);
    }
    emby.on("GET", "/Videos/m1/stream", test::Reply::text(200, body, "video/x-matroska"));
    Json settings = emby.logged_in_settings();
    settings["mpvPath"] = mpv.string();
    // The settings carry the server login and the mpv path. The open call below passes just the
    // media, so they have to be stored before it.
    if (!write_config(settings)) return 1;

    auto app = std::make_shared<BenchApp>();
    constexpr int kRuns = 10;
    std::vector<double> opened, shown;
    for (int i = 0; i < kRuns; ++i) {
        // Both times count from this point, so the time to the first frame includes the time to
        // the answer.
        auto t = Clock::now();
        Json answer = open_player_window(app, state, {{"media", {{"id", "m1"}, {"title", "Bench"}}}});
        opened.push_back(ms_since(t));
        if (answer["ok"] != true) {
            std::fprintf(stderr, "open failed: %s\n", dump_json(answer).c_str());
            return 1;
        }
        // The first frame has gone out once mpv reports the output
        // parameters of the video.
        bool out = wait_until(
            [&] {
                // An error or a value that isn't an object counts as not yet. With a pause of 2 ms
                // between tries, the figure can be late by about that pause plus one round trip.
                auto r = send_mpv_command_with_response(*state, Json::array({"get_property", "video-out-params"}));
                return r.ok() && r->is_object();
            },
            std::chrono::seconds(30));
        if (!out) {
            std::fprintf(stderr, "no first frame\n");
            return 1;
        }
        shown.push_back(ms_since(t));
    }
    stop_mpv(*state);
    auto o = stats(opened), f = stats(shown);
    heading("open_player_window against the fake server to mpv's first frame, " + std::to_string(kRuns) +
            " runs; medians");
    row("player.open_answered", o.median, "ms");
    row("player.open_to_first_frame", f.median, "ms");
    return 0;
}

}  // namespace

int main() {
    // The process environment is prepared before the sandbox is made and before any other program
    // is started, since child processes inherit it.
    test::prepare_process_environment();
    test::Sandbox sandbox;
    auto work = sandbox.root() / "bench";
    std::filesystem::create_directories(work);
    auto clip = work / "clip.mkv";
    if (!make_clip(work, clip)) {
        std::fprintf(stderr, "ffmpeg failed\n");
        return 1;
    }
    // Looping keeps the 30 s clip from ending while state_poll is measuring. The paused variant
    // stays at the start of the clip, so first_frame waits for an opened picture and not for
    // playback.
    auto playing = work / "mpv-playing", paused = work / "mpv-paused";
    if (!make_mpv(playing, "--loop-file=inf") || !make_mpv(paused, "--pause")) return 1;

    BenchApp app;
    auto state = make_player_state();
    // Both player parts use the same state; state_poll stops its mpv before the other part opens
    // the player. A failing part ends the program with its code.
    if (int failed = state_poll(app, *state, clip, playing)) return failed;
    library_conversion();
    if (int failed = first_frame(state, clip, paused)) return failed;
    return 0;
}
