// The player window of the real program, driven as the WebDriver session's
// second window: real mpv draws a clip that ffmpeg made, streamed by the
// fake media server; the page polls, seeks, pauses, changes the audio
// track, switches to the next episode and closes, and the server the title
// came from hears the start and stop reports.
#include <algorithm>
#include <atomic>
#include <future>
#include <thread>

#include "page_harness.h"

using tavrin::Json;
using tavrin::test::kPlayerShown;
using tavrin::test::PageHarness;
using tavrin::test::Reply;
using namespace std::chrono_literals;
namespace items = tavrin::test::emby_items;

namespace {

const std::string kTimeLabel = "document.querySelector('.time-label')?.textContent";

class PlayerPage : public tavrin::test::PageSuite {
protected:
    static void SetUpTestSuite() { start_page({.second_server = true}); }

    // A click on a control, with the controls awake.
    bool press(const std::string& css) { return page().click_control(css); }
    std::vector<Json> bodies(tavrin::test::FakeEmby& server, const std::string& path) {
        std::vector<Json> out;
        for (const auto& request : server.requests_to(path)) out.push_back(request.json());
        return out;
    }
    void capture(const std::string& name) {
        page().wake_player();
        EXPECT_TRUE(page().wait_still()) << name;
        EXPECT_FALSE(page().screen_capture(name).empty()) << name;
    }
};

}  // namespace

TEST_F(PlayerPage, PlaysSeeksPausesSwitchesAndClosesInItsOwnWindow) {
    PageHarness& p = page();
    auto folder = p.sandbox().root();
    // 30 s with two audio tracks: long enough to see time pass, seek into
    // the middle and leave room after the switch.
    auto clip = tavrin::test::make_clip(folder / "player-clip.mkv", 30, true);
    ASSERT_FALSE(clip.empty());
    std::string bytes = tavrin::test::read_file(clip);
    // The show lives on the second server; the active one knows nothing
    // of it, so every report must reach the server the title came from.
    auto& source = p.emby_b();
    source.add_item(items::series("pshow", "Player Show"));
    source.add_item(items::season("ps1", "pshow", 1));
    for (int n : {1, 2}) {
        std::string id = "pe" + std::to_string(n);
        source.add_item(items::episode(id, "pshow", "ps1", 1, n));
        source.on("GET", "/Videos/" + id + "/stream", Reply::text(200, bytes, "video/x-matroska"));
    }
    Json settings = p.settings();
    settings["mpvPath"] = tavrin::test::windowed_mpv(folder).string();
    p.write_settings(settings);

    // What the play action sends for a title of the second server (the
    // page's records carry their server). No episode list: the host
    // fetches the season itself, and those records carry no server.
    Json detail = p.invoke("get_emby_detail", {{"payload", {{"id", "pe1"}, {"sourceServerId", "server-b"}}}});
    ASSERT_EQ(detail["v"].value("ok", false), true) << detail.dump();
    Json media = detail["v"]["data"]["media"];
    media["sourceServerId"] = "server-b";
    std::string main_handle = p.current_handle();
    Json opened = p.open_player(media, {{"skipMarkers", Json::object()}, {"showResourceTags", true}});
    ASSERT_EQ(opened["v"].value("ok", false), true) << opened.dump();

    // The player window is the session's second window.
    std::string player_handle = p.wait_for_window({main_handle});
    ASSERT_FALSE(player_handle.empty()) << "the player window never joined the session";
    ASSERT_TRUE(p.switch_to(player_handle));
    ASSERT_TRUE(p.wait_for_video());

    // The position advances.
    ASSERT_TRUE(
        p.wait_for("/^0:0[2-9] \\/ 0:30$/.test(document.querySelector('.time-label').textContent)", 20s, kTimeLabel));
    capture("player-window");

    // Pause: the position stands still.
    ASSERT_TRUE(press(".player-primary"));
    ASSERT_TRUE(p.wait_for("document.querySelector('.player-shell.is-paused')", 10s, kPlayerShown));
    int paused_at = p.player_position();
    // An absence, so a spell of time: longer than a second of the title
    // and the page's poll of mpv, by when a title still playing would show
    // a later second.
    std::this_thread::sleep_for(2500ms);
    EXPECT_EQ(p.player_position(), paused_at);

    // Seek, paused, so the place it lands holds still: a click in the
    // middle of the bar takes mpv to half the title (the page shows that
    // place at once, whatever mpv does, so mpv is asked), and the page
    // shows where mpv is.
    ASSERT_TRUE(press(".player-progress"));
    Json at;
    ASSERT_TRUE(p.eventually(
        [&] {
            at = p.invoke("player_mpv_control", {{"payload", {{"action", "get"}, {"name", "time-pos"}}}})["v"]["data"];
            return at.is_number() && at.get<double>() >= 14 && at.get<double>() <= 16;
        },
        10s, [&] { return "mpv's time-pos " + at.dump(); }));
    ASSERT_TRUE(p.wait_for("/^0:1[4-6] /.test(document.querySelector('.time-label').textContent)", 10s, kTimeLabel));
    paused_at = p.player_position();

    // The other popovers, to look at.
    if (press("button[title='速度']")) capture("player-speed-popover");
    if (press("button[title='片头片尾']")) capture("player-marker-popover");
    if (press("button[title='字幕']") && press(".subtitle-settings-button")) capture("player-subtitle-popover");

    // Audio track: the clip's second one.
    ASSERT_TRUE(press("button[title='音频']"));
    ASSERT_TRUE(p.wait_for("document.querySelectorAll('.track-popover.is-open .track-option').length === 2", 10s));
    capture("player-audio-popover");
    ASSERT_TRUE(press(".track-popover .track-option:nth-child(2)"));
    ASSERT_TRUE(
        p.wait_for("document.querySelector('.track-popover .track-option.is-active')"
                   "?.textContent.startsWith('Japanese')",
                   10s));
    Json aid = p.invoke("player_mpv_control", {{"payload", {{"action", "get"}, {"name", "aid"}}}});
    EXPECT_EQ(aid["v"]["data"], 2) << aid.dump();

    // Next episode, from the start of the file.
    ASSERT_TRUE(press(".player-next"));
    ASSERT_TRUE(p.wait_for("document.querySelector('.player-episode-line')?.textContent.startsWith('S1E2')", 20s,
                           "document.querySelector('.player-episode-line')?.textContent"));
    ASSERT_TRUE(
        p.wait_for("!document.querySelector('.player-shell.is-paused') && "
                   "/^0:0[2-9]/.test(document.querySelector('.time-label').textContent)",
                   20s, kPlayerShown));
    if (press(".drawer-handle-right")) capture("player-episode-drawer");

    // Close: the window goes.
    int closing_at = p.player_position();
    ASSERT_TRUE(press("button[title='Close']"));
    EXPECT_TRUE(p.eventually([&] { return p.handles().size() == 1; }, 20s));
    ASSERT_TRUE(p.switch_to(main_handle));

    // The reports: start and stop of each episode, on the title's server,
    // the first stop where it was paused after the seek, the second where
    // the next episode had played on to.
    std::vector<Json> stopped;
    ASSERT_TRUE(p.eventually([&] { return (stopped = bodies(source, "/Sessions/Playing/Stopped")).size() == 2; }, 10s,
                             [&] { return Json(stopped).dump(); }));
    auto starts = bodies(source, "/Sessions/Playing");
    auto stops = bodies(source, "/Sessions/Playing/Stopped");
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(starts[0]["ItemId"], "pe1");
    EXPECT_EQ(starts[1]["ItemId"], "pe2");
    EXPECT_EQ(stops[0]["ItemId"], "pe1");
    EXPECT_EQ(stops[1]["ItemId"], "pe2");
    int64_t first_stop = stops[0]["PositionTicks"].get<int64_t>();
    EXPECT_GE(first_stop, int64_t{paused_at - 1} * 10'000'000) << stops[0].dump();
    EXPECT_LE(first_stop, int64_t{paused_at + 2} * 10'000'000) << stops[0].dump();
    EXPECT_TRUE(stops[0]["IsPaused"].get<bool>());
    int64_t second_stop = stops[1]["PositionTicks"].get<int64_t>();
    // Where it played on to by the close (a busy machine takes its time
    // over the steps before it), within the clip.
    EXPECT_GE(second_stop, int64_t{std::max(2, closing_at - 1)} * 10'000'000) << stops[1].dump();
    EXPECT_LE(second_stop, 300'000'000) << stops[1].dump();
    EXPECT_TRUE(p.emby().requests_to("/Sessions/Playing").empty());
    EXPECT_TRUE(p.emby().requests_to("/Sessions/Playing/Stopped").empty());
}

// A title whose stream never answers: mpv takes the address but never
// opens the file. The window says so instead of a silent 0:00 / 0:00, and
// the server hears no start report.
TEST_F(PlayerPage, AFileThatNeverOpensIsNotReportedAndTheWindowSaysSo) {
    PageHarness& p = page();
    Json settings = p.settings();
    settings["mpvPath"] = tavrin::test::windowed_mpv(p.sandbox().root()).string();
    p.write_settings(settings);
    auto& server = p.emby();
    server.add_item(items::movie("never", "Never Opens"));
    // Held until the test ends, however it ends.
    struct Held {
        std::promise<void> promise;
        ~Held() { promise.set_value(); }
    } held;
    auto asked = std::make_shared<std::atomic<bool>>(false);
    server.on("GET", "/Videos/never/stream",
              Reply::text(200, "", "video/x-matroska").with_gate([asked, release = held.promise.get_future().share()] {
                  *asked = true;
                  release.wait();
              }));

    Json detail = p.invoke("get_emby_detail", {{"payload", {{"id", "never"}}}});
    ASSERT_EQ(detail["v"].value("ok", false), true) << detail.dump();
    Json media = detail["v"]["data"]["media"];
    std::string main_handle = p.current_handle();
    Json opened = p.open_player(media, Json::object());
    ASSERT_EQ(opened["v"].value("ok", false), true) << opened.dump();
    std::string player_handle = p.wait_for_window({main_handle});
    ASSERT_FALSE(player_handle.empty()) << "the player window never joined the session";
    ASSERT_TRUE(p.switch_to(player_handle));

    ASSERT_TRUE(
        p.wait_for("document.querySelector('.player-notice')?.textContent === '视频未能开始播放'", 40s, kPlayerShown));
    EXPECT_EQ(p.text(".time-label"), "0:00 / 0:00");
    EXPECT_TRUE(*asked);
    capture("player-not-started");
    EXPECT_TRUE(server.requests_to("/Sessions/Playing").empty());

    ASSERT_TRUE(press("button[title='Close']"));
    EXPECT_TRUE(p.eventually([&] { return p.handles().size() == 1; }, 20s));
    ASSERT_TRUE(p.switch_to(main_handle));
}

// The server's external subtitle, added by address: the menu names it after
// the stream (its title and language), no label, log line or page text
// shows the address's token, and mpv's subtitle line stays clear of the
// controls while they show, also in a smaller window.
TEST_F(PlayerPage, SubtitlesAreNamedByTheirStreamAndClearTheControls) {
    PageHarness& p = page();
    // Long enough to play on through the whole test on a busy machine (mpv
    // quits at the end of the file, and the window with it).
    ASSERT_TRUE(p.add_playable_movie("subbed", "Subtitled", 2021, 170));
    const std::string token = p.emby().token;
    std::string cue = "1\n00:00:00,000 --> 00:02:50,000\nA subtitle line long enough to be seen under the controls\n";
    p.emby().on("GET", "/Videos/subbed/ms-subbed/Subtitles/2/Stream.srt",
                Reply::text(200, cue, "application/x-subrip"));
    Json detail = p.invoke("get_emby_detail", {{"payload", {{"id", "subbed"}}}});
    ASSERT_EQ(detail["v"].value("ok", false), true) << detail.dump();
    Json media = detail["v"]["data"]["media"];
    std::string main_handle = p.current_handle();
    ASSERT_EQ(p.open_player(media, Json::object())["v"].value("ok", false), true);
    std::string player_handle = p.wait_for_window({main_handle});
    ASSERT_FALSE(player_handle.empty());
    ASSERT_TRUE(p.switch_to(player_handle));
    ASSERT_TRUE(p.wait_for_video());
    auto mpv_get = [&](const std::string& name) {
        return p.invoke("player_mpv_control", {{"payload", {{"action", "get"}, {"name", name}}}})["v"]["data"];
    };
    // The default subtitle language picks the server's Chinese subtitle.
    ASSERT_TRUE(p.eventually([&] { return mpv_get("sub-text").is_string() && !mpv_get("sub-text").empty(); }, 20s));

    // mpv's margin, in its 720-high units, against the bottom bar's height.
    const std::string clears =
        "const bar = document.querySelector('.player-bottombar');"
        "return arguments[0] * window.innerHeight / 720 >= bar.offsetHeight;";
    for (auto [width, height] : {std::pair{1280, 720}, std::pair{1024, 640}}) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        if (width != 1280) {
            p.driver().post("/window/rect", {{"width", width}, {"height", height}});
            ASSERT_TRUE(p.wait_for("window.innerWidth === " + std::to_string(width) +
                                       " && !document.querySelector('.player-shell.is-resizing')",
                                   10s));
        }
        ASSERT_TRUE(p.wake_player());
        Json margin;
        EXPECT_TRUE(p.eventually(
            [&] {
                margin = mpv_get("sub-margin-y");
                return margin.is_number() && p.run(clears, Json::array({margin})) == true;
            },
            10s, [&] { return "sub-margin-y " + margin.dump(); }));
        capture("player-subtitle-controls-" + std::to_string(width));
        ASSERT_TRUE(press("button[title='字幕']"));
        ASSERT_TRUE(p.wait_for("document.querySelector('.track-popover.is-open .track-option')", 10s));
        capture("player-subtitle-menu-" + std::to_string(width));
        auto labels = p.texts(".track-popover.is-open .track-option");
        EXPECT_NE(
            std::find_if(labels.begin(), labels.end(), [](const std::string& l) { return l.rfind("Chinese", 0) == 0; }),
            labels.end());
        for (const auto& label : labels) {
            EXPECT_EQ(label.find(token), std::string::npos) << label;
            EXPECT_EQ(label.find("Stream.srt"), std::string::npos) << label;
        }
        EXPECT_EQ(p.run("return document.body.innerText.includes(arguments[0])", Json::array({token})), false);
        // Closed again, the controls hide and the subtitles go back down.
        ASSERT_TRUE(press("button[title='字幕']"));
        EXPECT_TRUE(p.wait_for("!document.querySelector('.player-shell.is-awake')", 10s));
        Json margin_after;
        EXPECT_TRUE(p.eventually([&] { return (margin_after = mpv_get("sub-margin-y")) == 22; }, 10s,
                                 [&] { return "sub-margin-y " + margin_after.dump(); }));
    }

    for (const auto& line : p.log_lines()) EXPECT_EQ(line.find(token), std::string::npos) << line;
    std::string mpv_log = tavrin::test::read_file(p.sandbox().data_dir() / "logs" / "mpv.log");
    EXPECT_FALSE(mpv_log.empty());
    EXPECT_EQ(mpv_log.find(token), std::string::npos);
    ASSERT_TRUE(press("button[title='Close']"));
    EXPECT_TRUE(p.eventually([&] { return p.handles().size() == 1; }, 20s));
    ASSERT_TRUE(p.switch_to(main_handle));
}

// Faded out, the bottom bar's clock leaves the picture (it changes on every
// poll) and comes back as the controls wake; the control the user last
// clicked keeps the keyboard focus meanwhile, as it did while only faded.
TEST_F(PlayerPage, FadedControlsLeaveThePictureAndKeepTheFocus) {
    PageHarness& p = page();
    ASSERT_TRUE(p.add_playable_movie("faded", "Faded", 2021, 120));
    Json detail = p.invoke("get_emby_detail", {{"payload", {{"id", "faded"}}}});
    ASSERT_EQ(detail["v"].value("ok", false), true) << detail.dump();
    std::string main_handle = p.current_handle();
    ASSERT_EQ(p.open_player(detail["v"]["data"]["media"], Json::object())["v"].value("ok", false), true);
    std::string player_handle = p.wait_for_window({main_handle});
    ASSERT_FALSE(player_handle.empty());
    ASSERT_TRUE(p.switch_to(player_handle));
    ASSERT_TRUE(p.wait_for_video());

    const std::string shown =
        "[document.querySelector('.player-shell').className,"
        " getComputedStyle(document.querySelector('.time-label')).visibility,"
        " document.activeElement && document.activeElement.outerHTML.slice(0, 60)]";
    const std::string forward = "button[title='前进 5 秒']";
    ASSERT_TRUE(press(forward));
    EXPECT_TRUE(
        p.wait_for("!document.querySelector('.player-shell.is-awake')"
                   " && getComputedStyle(document.querySelector('.time-label')).visibility === 'hidden'",
                   10s, shown));
    EXPECT_TRUE(p.run("return document.activeElement === document.querySelector(arguments[0]);", {forward}) == true)
        << p.run("return " + shown).dump();
    EXPECT_FALSE(p.text(".time-label").empty());
    ASSERT_TRUE(p.wake_player());
    EXPECT_TRUE(
        p.wait_for("getComputedStyle(document.querySelector('.time-label')).visibility === 'visible'", 5s, shown));

    ASSERT_TRUE(press("button[title='Close']"));
    EXPECT_TRUE(p.eventually([&] { return p.handles().size() == 1; }, 20s));
    ASSERT_TRUE(p.switch_to(main_handle));
}
