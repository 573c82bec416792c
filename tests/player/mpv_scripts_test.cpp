// The two mpv scripts in a real (headless) mpv: track selection from the
// remembered choices, the default languages and the metadata file, the
// external subtitles after a switch, and the title-logo bitmap.

#include <gtest/gtest.h>

#include <sstream>

#include "core/settings_store.h"
#include "player/mpv_ipc.h"
#include "player/mpv_launcher.h"
#include "player/player_session.h"
#include "player_fixture.h"
#include "support/sandbox.h"

namespace tavrin {
namespace {

// mpv that stays on its first frame, so nothing ends while a test looks.
std::filesystem::path paused_mpv() { return test::mpv_wrapper("mpv-headless-paused", "--vo=null --ao=null --pause"); }

class MpvScripts : public ::testing::Test {
protected:
    void SetUp() override {
        clip = test::make_clip("two-audio.mkv", {{"eng", "English, SDH"}, {"jpn", "Japanese"}}, 4.0);
        other_clip = test::make_clip("other.mkv", {{"jpn", "Japanese"}}, 4.0);
        sub_a = test::make_subtitle("a.srt", "first title");
        sub_b = test::make_subtitle("b.srt", "second title");
        ASSERT_FALSE(clip.empty());
    }
    void TearDown() override { stop_mpv(*state); }

    Json media(const std::filesystem::path& file, const std::string& id, const std::filesystem::path& sub) {
        return {
            {"id", id},
            {"title", "T"},
            {"playUrl", file.string()},
            {"subtitleStreams",
             Json::array(
                 {{{"isExternal", true}, {"deliveryUrl", sub.string()}, {"title", "Chinese"}, {"language", "chi"}}})}};
    }

    // Starts mpv on m with the remembered tracks in player_settings; the
    // metadata file carries metadata_settings as the page's copy.
    void start(const Json& m, const Json& player_settings, const Json& metadata_settings, Json settings_patch = {}) {
        Json payload = {{"media", m}, {"playerSettings", metadata_settings}};
        auto path = write_player_metadata(payload);
        ASSERT_TRUE(path.ok());
        MpvStartInputs in;
        in.settings = default_settings();
        in.settings["mpvPath"] = paused_mpv().string();
        merge_object(in.settings, settings_patch);
        in.media = m;
        in.player_settings = player_settings;
        in.metadata_path = *path;
        ASSERT_TRUE(start_mpv(app, *state, in).ok());
    }

    Json get(const std::string& property) {
        auto r = send_mpv_command_with_response(*state, Json::array({"get_property", property}));
        return r.ok() ? *r : Json("<" + r.error().message() + ">");
    }

    // Waits until the script logged its choice for property, then reads it.
    Json selected(const std::string& property) {
        auto log = sandbox.data_dir() / "logs" / "mpv.log";
        test::eventually(
            [&] { return test::read_file(log).find("[tavr_track_select] " + property + "=") != std::string::npos; },
            std::chrono::seconds(10));
        return get(property);
    }

    std::vector<std::string> subtitle_files() {
        std::vector<std::string> out;
        for (const auto& t : get("track-list"))
            if (t.value("type", "") == "sub" && t.contains("external-filename")) out.push_back(t["external-filename"]);
        return out;
    }

    test::Sandbox sandbox;
    test::TestApp app;
    std::shared_ptr<PlayerState> state = make_player_state();
    std::filesystem::path clip, other_clip, sub_a, sub_b;
};

TEST_F(MpvScripts, RememberedTrackOfThisMediaWinsOverTheDefaultLanguage) {
    start(media(clip, "m1", sub_a), {{"lastAudioTrackId", "2"}, {"lastAudioTrackMediaId", "m1"}}, Json::object(),
          {{"defaultAudioLanguage", "eng"}});
    EXPECT_EQ(selected("aid"), 2);
}

TEST_F(MpvScripts, RememberedTrackCarriesOverToOtherMediaByItsLooks) {
    start(media(clip, "m2", sub_a),
          {{"lastAudioTrackId", "1"},
           {"lastAudioTrackMediaId", "m1"},
           {"lastAudioTrackTitle", "Japanese"},
           {"lastAudioTrackLang", "jpn"}},
          Json::object());
    EXPECT_EQ(selected("aid"), 2);
}

TEST_F(MpvScripts, ThePagesCurrentSettingsInTheMetadataWinOverTheStartOptions) {
    start(media(clip, "m2", sub_a), {{"lastAudioTrackTitle", "Japanese"}, {"lastAudioTrackId", "9"}},
          {{"lastAudioTrackTitle", "English, SDH"}, {"lastAudioTrackId", "9"}, {"lastSubtitleTrackId", "no"}});
    EXPECT_EQ(selected("aid"), 1);
    EXPECT_EQ(selected("sid"), false);
}

TEST_F(MpvScripts, DefaultLanguagesWithoutRememberedTracks) {
    start(media(clip, "m1", sub_a), Json::object(), Json::object(),
          {{"defaultAudioLanguage", "jpn"}, {"defaultSubtitleLanguage", "off"}});
    EXPECT_EQ(selected("aid"), 2);
    EXPECT_EQ(selected("sid"), false);
}

TEST_F(MpvScripts, SwitchReplacesTheExternalSubtitlesOfThePreviousTitle) {
    // The first title resumes at 3.5 s; mpv's global --start must not carry
    // over to the next one.
    Json first = media(clip, "m1", sub_a);
    first["progressTicks"] = 35000000;
    start(first, Json::object(), Json::object());
    ASSERT_TRUE(test::eventually([&] { return subtitle_files() == std::vector<std::string>{sub_a.string()}; }));
    ASSERT_TRUE(test::eventually([&] { return get("time-pos").is_number() && get("time-pos").get<double>() > 3; }));

    Json next = media(other_clip, "m2", sub_b);
    ASSERT_TRUE(write_player_metadata({{"media", next}, {"playerSettings", Json::object()}}).ok());
    MpvDialect dialect;
    {
        std::lock_guard lock(state->mpv->mutex);
        dialect = state->mpv->value.dialect;
    }
    auto sent = send_mpv_command_with_response(*state, switch_loadfile_command(other_clip.string(), dialect));
    ASSERT_TRUE(sent.ok()) << sent.error().message();
    EXPECT_TRUE(test::eventually([&] {
        return get("path") == other_clip.string() && subtitle_files() == std::vector<std::string>{sub_b.string()};
    })) << dump_json(get("track-list"));
    // The new file has a position once its first frame is decoded, which on
    // a busy machine comes well after its path and tracks.
    Json at;
    EXPECT_TRUE(test::eventually([&] { return (at = get("time-pos")).is_number(); })) << at.dump();
    if (at.is_number()) EXPECT_LT(at.get<double>(), 1.0);
}

// The remembered tracks are mpv's from the first frame, at the start and
// after a switch: a track switched once the file plays sends mpv back to
// re-read it, and a subtitle track coming in meanwhile can leave it
// buffering for good.
TEST_F(MpvScripts, RememberedTracksAreChosenBeforeTheFilePlays) {
    const Json remembered = {{"lastAudioTrackId", "1"},
                             {"lastAudioTrackMediaId", "m0"},
                             {"lastAudioTrackTitle", "Japanese"},
                             {"lastAudioTrackLang", "jpn"}};
    start(media(clip, "m1", sub_a), remembered, remembered);
    ASSERT_EQ(selected("aid"), 2);
    ASSERT_EQ(selected("sid"), 1);

    auto next_clip = test::make_clip("two-audio-next.mkv", {{"eng", "English"}, {"jpn", "Japanese"}}, 4.0);
    ASSERT_FALSE(next_clip.empty());
    ASSERT_TRUE(write_player_metadata({{"media", media(next_clip, "m2", sub_b)}, {"playerSettings", remembered}}).ok());
    MpvDialect dialect;
    {
        std::lock_guard lock(state->mpv->mutex);
        dialect = state->mpv->value.dialect;
    }
    ASSERT_TRUE(send_mpv_command_with_response(*state, switch_loadfile_command(next_clip.string(), dialect)).ok());
    // The script's choices and mpv's track switches, in the order of the log.
    auto tracks_log = [&] {
        std::istringstream in(test::read_file(sandbox.data_dir() / "logs" / "mpv.log"));
        std::string out, line;
        while (std::getline(in, line))
            if (line.find("[tavr_track_select]") != std::string::npos ||
                line.find("Track switched") != std::string::npos)
                out += line + "\n";
        return out;
    };
    ASSERT_TRUE(test::eventually([&] {
        std::string seen = tracks_log();
        return seen.find("sid=") != seen.rfind("sid=") && get("path") == next_clip.string();
    })) << tracks_log();
    EXPECT_EQ(get("aid"), 2);
    EXPECT_EQ(get("sid"), 1);
    EXPECT_EQ(subtitle_files(), std::vector<std::string>{sub_b.string()});
    EXPECT_EQ(tracks_log().find("Track switched"), std::string::npos) << tracks_log();
}

TEST_F(MpvScripts, OverlayHandsMpvAPremultipliedCopyOfTheLogo) {
    auto bitmap = sandbox.data_dir() / "player-overlays" / "title-logo-m1.bgra";
    std::string straight = {char(200), char(100), char(50), char(128), char(10), char(20), char(30), char(255)};
    test::write_file(bitmap, straight);
    Json m = media(clip, "m1", sub_a);
    m["titleLogoOverlay"] = {{"path", bitmap.string()}, {"width", 2}, {"height", 1}, {"stride", 8}};
    start(m, Json::object(), Json::object());

    auto premultiplied = sandbox.data_dir() / "player-overlays" / "title-logo-m1.premultiplied.bgra";
    ASSERT_TRUE(test::eventually(
        [&] { return std::filesystem::exists(premultiplied) && std::filesystem::file_size(premultiplied) == 8; }));
    std::string expected = {char(100), char(50), char(25), char(128), char(10), char(20), char(30), char(255)};
    EXPECT_EQ(test::read_file(premultiplied), expected);
    EXPECT_TRUE(test::eventually([&] {
        return test::read_file(sandbox.data_dir() / "logs" / "mpv.log").find("[tavr_overlay] title logo 2x1") !=
               std::string::npos;
    }));
}

}  // namespace
}  // namespace tavrin
