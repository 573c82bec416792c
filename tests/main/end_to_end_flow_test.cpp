// One session of the real program from an empty start to the end of
// playback, only through what a user does in the two windows: a data folder
// with no server (and settings of the user's that have nothing to do with
// this session), the server added and logged in on the servers page, the
// home page of its library, a search, a series opened and an episode
// played in the player window by real mpv, an audio track picked, the next
// episode, the window closed. The fake media server then holds the start
// and stop reports of both episodes with their positions, and the settings
// file holds the server, the remembered tracks and the search history
// beside everything that was there before.
#include <set>
#include <thread>

#include "page_harness.h"

using tavrin::Json;
using tavrin::test::FakeEmby;
using tavrin::test::PageHarness;
using tavrin::test::Reply;
using namespace std::chrono_literals;

namespace {

// Settings of the user's that this session must leave as they are: keys
// of the program's own with values other than the defaults, and keys it
// does not know (written by another version, say).
Json unrelated_settings() {
    return Json{{"danmakuOpacity", 0.6},
                {"subtitleScale", 1.25},
                {"lastPlayerVolume", 55},
                {"detailArtworkBackdrop", true},
                {"watchlistIds", Json::array({"m3"})},
                {"logExportDir", "/srv/exports"},
                {"formerVersionNote", {{"kept", Json::array({1, "two", Json{{"three", 3}}})}}},
                {"zzUnknownFlag", true}};
}

const std::string kSubtitles = "1\n00:00:00,500 --> 00:00:29,000\n字幕 in the clip\n";

class EndToEndFlow : public tavrin::test::PageSuite {
protected:
    static void SetUpTestSuite() {
        tavrin::test::PageOptions options;
        options.logged_in = false;
        options.windowed_mpv = true;
        options.settings = unrelated_settings();
        start_page(options);
    }

    static std::vector<Json> bodies(FakeEmby& server, const std::string& path) {
        std::vector<Json> out;
        for (const auto& request : server.requests_to(path)) out.push_back(request.json());
        return out;
    }

    // For a failure in the player window: what mpv says of its state and
    // how the server answered the streams.
    static std::string player_diagnosis(PageHarness& p) {
        std::string out = "player shell: " + p.attribute(".player-shell", "class") + "\nmpv:";
        for (const char* name :
             {"path", "pause", "core-idle", "paused-for-cache", "seeking", "time-pos", "eof-reached"})
            out += std::string(" ") + name + "=" +
                   p.invoke("player_mpv_control", {{"payload", {{"action", "get"}, {"name", name}}}}).dump();
        for (const auto& r : p.emby().requests())
            if (r.path.rfind("/Videos/", 0) == 0 || r.path.rfind("/Sessions/", 0) == 0)
                out += "\n" + r.method + " " + r.path + " Range=" + r.header("Range") + " answered in " +
                       std::to_string(
                           std::chrono::duration_cast<std::chrono::milliseconds>(r.replied - r.received).count()) +
                       " ms";
        return out;
    }

    // Season 2 of the demo series streams a clip that ffmpeg made (season
    // 1's second episode is half watched, which would resume past the end
    // of a short clip); each episode has its external subtitle file.
    static void serve_clips(PageHarness& p) {
        auto clip = tavrin::test::make_clip(p.sandbox().root() / "end-to-end-clip.mkv", 40, true);
        ASSERT_FALSE(clip.empty());
        std::string bytes = tavrin::test::read_file(clip);
        for (std::string id : {"e21", "e22", "e23"}) {
            p.emby().on("GET", "/Videos/" + id + "/stream", Reply::text(200, bytes, "video/x-matroska"));
            p.emby().on("GET", "/Videos/" + id + "/ms-" + id + "/Subtitles/2/Stream.srt",
                        Reply::text(200, kSubtitles, "application/x-subrip"));
        }
    }
};

}  // namespace

TEST_F(EndToEndFlow, AddServerBrowseSearchPlaySwitchCloseAndKeepTheSettings) {
    PageHarness& p = page();
    serve_clips(p);
    if (HasFatalFailure()) return;
    const Json before = p.settings();
    FakeEmby& server = p.emby();

    // ---- no server yet: the empty home page leads to the servers page ----
    ASSERT_TRUE(p.wait_for_selector(".empty-home .empty-panel .pill-button", 30s));
    p.screenshot("e2e-01-empty-home");
    ASSERT_TRUE(p.click(".empty-home .empty-panel .pill-button"));
    ASSERT_TRUE(p.wait_for_selector(".servers-page .server-avatar.add"));
    EXPECT_EQ(p.count(".server-card"), 0);
    ASSERT_TRUE(p.settle_animations());

    // ---- add the server: address, account, the login test, save ----
    ASSERT_TRUE(p.click(".server-avatar.add"));
    ASSERT_TRUE(p.wait_for_selector(".server-add-panel"));
    ASSERT_TRUE(p.settle_animations());
    const std::string field = ".server-add-panel .server-edit-fields > .field-block:nth-child(";
    ASSERT_TRUE(p.type(field + "2) input", server.url()));
    ASSERT_TRUE(p.type(field + "3) input", "alice"));
    ASSERT_TRUE(p.type(field + "4) input", "secret"));
    ASSERT_TRUE(p.click_text(".server-add-footer button", "登录检测"));
    ASSERT_TRUE(p.wait_for_text(".server-check-message.ok", "检测通过", 30s)) << p.text(".server-check-message");
    p.screenshot("e2e-02-server-checked");
    ASSERT_TRUE(p.click_text(".server-add-footer button", "保存"));
    ASSERT_TRUE(p.wait_gone(".server-add-panel", 30s));
    ASSERT_TRUE(p.wait_for("document.querySelectorAll('.server-card').length === 1"));
    EXPECT_FALSE(server.requests_to("/Users/AuthenticateByName").empty());

    // ---- the home page of its library ----
    ASSERT_TRUE(p.click(".floating-back"));
    ASSERT_TRUE(
        p.wait_for("/Northern Lights/.test(document.querySelector('.workspace')?.textContent || '')"
                   " && !document.querySelector('.workspace.is-leaving')",
                   30s));
    ASSERT_TRUE(p.wait_for_selector(".home-viewport"));
    p.screenshot("e2e-03-home");

    // ---- a search, into the series ----
    ASSERT_TRUE(p.click(".search-field"));
    ASSERT_TRUE(p.type(".search-field", "Northern"));
    ASSERT_TRUE(p.press("Enter"));
    ASSERT_TRUE(p.wait_for_selector(".search-page .poster-card", 30s));
    EXPECT_TRUE(p.eventually([&] { return p.settings()["searchHistory"] == Json{"Northern"}; }))
        << p.settings()["searchHistory"].dump();
    p.run("if (document.activeElement) document.activeElement.blur(); return true;");
    p.screenshot("e2e-04-search");
    ASSERT_TRUE(p.click_resting(".search-page .poster-card", "Northern Lights"));
    ASSERT_TRUE(
        p.wait_for("document.querySelectorAll('.detail-page .season-card').length === 2"
                   " && document.querySelectorAll('.detail-page .episode-card').length === 3"
                   " && !document.querySelector('.workspace.is-leaving')",
                   30s));
    ASSERT_TRUE(p.click_resting(".season-card", "Season 2"));
    ASSERT_TRUE(p.wait_for("document.querySelector('.episode-card')?.dataset.episodeId === 'e21'", 30s));
    ASSERT_TRUE(p.click_resting(".episode-card[data-episode-id='e21']"));
    ASSERT_TRUE(p.wait_for_selector(".episode-card.active[data-episode-id='e21']"));
    ASSERT_TRUE(p.wait_for_selector(".detail-page .play-button:not(:disabled)"));
    p.screenshot("e2e-05-series");

    // ---- play: the player window joins the session as its second window ----
    const std::string main_handle = p.current_handle();
    ASSERT_TRUE(p.click_resting(".detail-page .play-button"));
    const std::string player_handle = p.wait_for_window({main_handle}, 30s);
    ASSERT_FALSE(player_handle.empty()) << "the player window never joined the session";
    ASSERT_TRUE(p.switch_to(player_handle));
    ASSERT_TRUE(
        p.wait_for("location.hash === '#/player' && document.querySelector('.player-shell.is-video-ready')", 45s));
    ASSERT_TRUE(p.wait_for("document.querySelector('.player-episode-line')?.textContent.startsWith('S2E1')", 20s))
        << p.text(".player-episode-line");
    // The position advances.
    ASSERT_TRUE(p.wait_for("/ \\/ 0:40$/.test(document.querySelector('.time-label')?.textContent || '')", 30s))
        << p.text(".time-label");
    const int first_seen = p.player_position();
    ASSERT_TRUE(p.eventually([&] { return p.player_position() >= first_seen + 2; }, 30s))
        << p.text(".time-label") << "\n"
        << player_diagnosis(p);
    p.wake_player();
    EXPECT_FALSE(p.screen_capture("e2e-06-playing").empty());

    // ---- the other audio track ----
    ASSERT_TRUE(p.click_control("button[title='音频']"));
    ASSERT_TRUE(p.wait_for("document.querySelectorAll('.track-popover.is-open .track-option').length === 2", 20s));
    ASSERT_TRUE(p.click_control(".track-popover.is-open .track-option:nth-child(2)"));
    ASSERT_TRUE(
        p.wait_for("document.querySelector('.track-popover .track-option.is-active')"
                   "?.textContent.startsWith('Japanese')",
                   20s));
    ASSERT_TRUE(p.eventually([&] { return p.settings()["lastAudioTrackTitle"] == "Japanese"; })) << p.settings().dump();

    // ---- the next episode, from its start ----
    const int before_switch = p.player_position();
    ASSERT_TRUE(p.click_control(".player-next"));
    ASSERT_TRUE(p.wait_for("document.querySelector('.player-episode-line')?.textContent.startsWith('S2E2')", 30s))
        << p.text(".player-episode-line");
    ASSERT_TRUE(p.eventually(
        [&] {
            int at = p.player_position();
            return at >= 2 && at < before_switch + 2 && !p.exists(".player-shell.is-paused");
        },
        30s))
        << p.text(".time-label") << "\n"
        << player_diagnosis(p);
    const int second_seen = p.player_position();
    ASSERT_TRUE(p.eventually([&] { return p.player_position() >= second_seen + 2; }, 30s))
        << p.text(".time-label") << "\n"
        << player_diagnosis(p);
    p.wake_player();
    EXPECT_FALSE(p.screen_capture("e2e-07-next-episode").empty());

    // ---- close ----
    ASSERT_TRUE(p.click_control("button[title='Close']"));
    EXPECT_TRUE(p.eventually([&] { return p.handles().size() == 1; }, 30s));
    ASSERT_TRUE(p.switch_to(main_handle));

    // ---- the server's record: a start and a stop of each episode ----
    ASSERT_TRUE(p.eventually([&] { return bodies(server, "/Sessions/Playing/Stopped").size() >= 2; }, 30s));
    auto starts = bodies(server, "/Sessions/Playing");
    auto stops = bodies(server, "/Sessions/Playing/Stopped");
    ASSERT_EQ(starts.size(), 2u);
    ASSERT_EQ(stops.size(), 2u);
    EXPECT_EQ(starts[0]["ItemId"], "e21");
    EXPECT_EQ(starts[1]["ItemId"], "e22");
    EXPECT_EQ(stops[0]["ItemId"], "e21");
    EXPECT_EQ(stops[1]["ItemId"], "e22");
    // Stopped where it was when it was left: e21 at least where the switch
    // saw it, e22 at least a few seconds in, both within the clip.
    for (const Json& stop : stops) {
        int64_t ticks = stop.value("PositionTicks", int64_t{0});
        EXPECT_GE(ticks, 20'000'000) << stop.dump();
        EXPECT_LE(ticks, 400'000'000) << stop.dump();
    }
    EXPECT_GE(stops[0].value("PositionTicks", int64_t{0}), int64_t{before_switch - 1} * 10'000'000) << stops[0].dump();
    EXPECT_GE(stops[1].value("PositionTicks", int64_t{0}), int64_t{second_seen} * 10'000'000) << stops[1].dump();
    // Every report tells the volume mpv plays at: the one the user left
    // (the start of the episode switched to, too).
    for (const Json& report : {starts[0], starts[1], stops[0], stops[1]})
        EXPECT_EQ(report.value("VolumeLevel", -1), 55) << report.dump();

    // ---- the settings file: the server, the tracks, the history, and all
    //      that was there before ----
    Json stored = p.settings();
    ASSERT_TRUE(stored.is_object());
    ASSERT_EQ(stored["servers"].size(), 1u) << stored.dump(2);
    const Json& added = stored["servers"][0];
    EXPECT_EQ(stored["activeServerId"], added["id"]);
    EXPECT_EQ(added["accessToken"], server.token);
    EXPECT_EQ(added["userId"], server.user_id);
    EXPECT_EQ(added["username"], "alice");
    EXPECT_EQ(added["lines"][0]["url"], server.url());
    EXPECT_EQ(stored["embyServerUrl"], server.url());
    EXPECT_EQ(stored["embyAccessToken"], server.token);
    EXPECT_EQ(stored.dump().find("secret"), std::string::npos) << "the password is never stored";
    EXPECT_EQ(stored["searchHistory"], Json{"Northern"});
    EXPECT_EQ(stored["lastAudioTrackId"], "2");
    EXPECT_EQ(stored["lastAudioTrackTitle"], "Japanese");
    EXPECT_EQ(stored["lastAudioTrackLang"], "jpn");
    EXPECT_EQ(stored["lastAudioTrackCodec"], "aac");
    // Remembered again from the episode switched to: it kept the choice.
    EXPECT_EQ(stored["lastAudioTrackMediaId"], "e22");
    // The server's subtitle file, which mpv picked by the preferred
    // language.
    EXPECT_EQ(stored["lastSubtitleTrackTitle"], "Chinese") << stored.dump(2);
    EXPECT_EQ(stored["lastSubtitleTrackLang"], "chi");
    EXPECT_EQ(stored["lastSubtitleTrackMediaId"], "e22");

    const std::set<std::string> changed = {"servers",
                                           "activeServerId",
                                           "embyServerUrl",
                                           "embyUsername",
                                           "embyUserId",
                                           "embyAccessToken",
                                           "lastLoginAt",
                                           "searchHistory",
                                           "lastAudioTrackId",
                                           "lastAudioTrackMediaId",
                                           "lastAudioTrackTitle",
                                           "lastAudioTrackLang",
                                           "lastAudioTrackCodec",
                                           "lastSubtitleTrackId",
                                           "lastSubtitleTrackMediaId",
                                           "lastSubtitleTrackTitle",
                                           "lastSubtitleTrackLang",
                                           "lastSubtitleTrackCodec"};
    for (const auto& [key, value] : before.items()) {
        if (changed.count(key)) continue;
        EXPECT_EQ(stored.contains(key) ? stored[key] : Json("<gone>"), value) << key;
    }
}
