// A whole player session through the real dispatch (tavrin-invoke --line):
// real mpv, clips streamed by the fake media server.

#include <gtest/gtest.h>

#include <set>

#include "core/settings_store.h"
#include "player_fixture.h"
#include "support/fake_emby.h"
#include "support/sandbox.h"

namespace tavrin {
namespace {

namespace items = test::emby_items;
using test::Reply;

// Playback starts paused, so the position moves only when a test seeks, and a 6 s clip can't run
// to its end during the polling.
std::filesystem::path paused_headless_mpv() { return test::mpv_wrapper("mpv-e2e", "--vo=null --ao=null --pause"); }

// Sets up a show with one season and two episodes on the fake server, then logs the driver in to
// it through the written configuration. gtest builds a fresh fixture for each test, so the server,
// sandbox and driver process are not shared between tests.
class PlayerEndToEnd : public ::testing::Test {
protected:
    // The members, driver included, are constructed before SetUp runs. The driver process is
    // therefore already up while the clips are made, and no call may go to it until the
    // configuration has been written.
    void SetUp() override {
        // Two audio tracks here and one in e2: together with the video and the external subtitle,
        // e1 comes to the four tracks the session test waits for.
        auto clip1 = test::make_clip("e1.mkv", {{"eng", "English"}, {"jpn", "Japanese"}}, 6.0);
        auto clip2 = test::make_clip("e2.mkv", {{"jpn", "Japanese"}}, 6.0);
        // make_clip returns an empty path when ffmpeg fails. Stopping here reports that directly
        // instead of as a timeout later on.
        ASSERT_FALSE(clip1.empty());
        ASSERT_FALSE(clip2.empty());
        emby.add_item(items::series("show", "Show"));
        emby.add_item(items::season("s1", "show", 1));
        emby.add_item(items::episode("e1", "show", "s1", 1, 1));
        // Ten million ticks make a second, so this resume point lies 4 s into the 6 s clip, far
        // enough from 0 for the switch check to tell the two apart.
        emby.add_item(items::episode("e2", "show", "s1", 1, 2,
                                     {{"UserData", {{"PlaybackPositionTicks", 40000000}, {"Played", false}}}}));
        // For e1 this registers /Videos/e1/stream and /Videos/e1/ms-e1/Subtitles/2/Stream.srt. The
        // episode id in both paths lets a test tell which episode a request or a loaded subtitle
        // belongs to.
        for (const auto& [id, clip] : {std::pair{"e1", clip1}, std::pair{"e2", clip2}}) {
            emby.on("GET", std::string("/Videos/") + id + "/stream",
                    Reply::text(200, test::read_file(clip), "video/x-matroska"));
            emby.on("GET", std::string("/Videos/") + id + "/ms-" + id + "/Subtitles/2/Stream.srt",
                    Reply::text(200, std::string("1\n00:00:00,000 --> 00:00:05,000\nsubtitle of ") + id + "\n",
                                "application/x-subrip"));
        }
        Json settings = emby.logged_in_settings();
        settings["mpvPath"] = paused_headless_mpv().string();
        ASSERT_TRUE(write_config(settings).ok());
    }

    // Returns the whole answer, so that callers can check ok and message; get() below keeps just
    // the data.
    Json control(Json payload) { return driver.call("player_mpv_control", {{"payload", std::move(payload)}}); }
    Json get(const std::string& name) { return control({{"action", "get"}, {"name", name}})["data"]; }

    // Asks mpv itself which subtitles it has loaded from outside the clip. A track inside the clip
    // has no external-filename and is passed over.
    std::vector<std::string> external_subtitles() {
        std::vector<std::string> out;
        for (const auto& t : get("track-list"))
            if (t.value("type", "") == "sub" && t.contains("external-filename")) out.push_back(t["external-filename"]);
        return out;
    }

    // Destruction runs in reverse: the driver is ended first, while the fake server still answers
    // and the sandbox still exists.
    test::Sandbox sandbox;
    test::FakeEmby emby;
    test::InvokeSession driver;  // started after the sandbox: it inherits its environment
};

// One session in a fixed order, each step building on the state the last one left. The payload
// read back after opening is the one handed on to the switch, and values set through the driver
// are read back from mpv, so an acknowledgement alone does not pass.
TEST_F(PlayerEndToEnd, OpenPollControlSwitchAndClose) {
    // The page passes just the episode, with no parent and an empty episode list. The payload read
    // further down has the show as parent and two episodes, so opening has to fill these in.
    Json page_e1 = {{"id", "e1"},           {"mediaType", "episode"}, {"seriesId", "show"}, {"parentId", "s1"},
                    {"title", "Episode 1"}, {"progress", 0},          {"progressTicks", 0}};
    auto opened = driver.call("open_player_window", {{"payload",
                                                      {{"media", page_e1},
                                                       {"parentMedia", nullptr},
                                                       {"episodes", Json::array()},
                                                       {"mediaSourceId", ""},
                                                       {"playerSettings", {{"lastPlayerVolume", 70}}}}}});
    ASSERT_EQ(opened, (Json{{"ok", true}, {"message", "Player opened."}, {"data", nullptr}}));

    // State polls until mpv has opened the stream and its subtitle.
    Json state;
    // The open call answers before mpv has loaded the media, hence the polling. The ok test comes
    // first so that duration is converted only from a successful answer. Four tracks are one
    // video, two audio and one external subtitle.
    ASSERT_TRUE(test::eventually([&] {
        state = control({{"action", "state"}});
        return state["ok"] == true && state["data"]["duration"].get<double>() > 0 &&
               state["data"]["tracks"].size() == 4;
    })) << dump_json(state);
    // 70 is the lastPlayerVolume passed when opening, and the pause below comes from the wrapper's
    // --pause, which opening must leave in force.
    EXPECT_EQ(state["data"]["volume"], 70.0);
    EXPECT_EQ(state["data"]["pause"], true);
    std::vector<std::string> kinds;
    for (const auto& t : state["data"]["tracks"])
        kinds.push_back(t["type"].get<std::string>() + ":" + t["lang"].get<std::string>());
    // The external subtitle carries its stream's language.
    EXPECT_EQ(kinds, (std::vector<std::string>{"video:", "audio:eng", "audio:jpn", "sub:chi"}));
    // A known duration means the clip has been fetched, so the request is already on record and
    // needs no polling.
    auto stream = emby.requests_to("/Videos/e1/stream");
    ASSERT_FALSE(stream.empty());
    EXPECT_EQ(stream[0].header("X-Emby-Token"), "token-1");

    // Two routes lead to mpv: the structured control action, and a raw mpv command further down.
    // Different values, 55 and then 60, show that each one took effect.
    EXPECT_EQ(control({{"action", "set"}, {"name", "volume"}, {"value", 55}})["message"], "mpv IPC control handled.");
    EXPECT_EQ(get("volume"), 55.0);
    EXPECT_EQ(driver.call("player_command", {{"payload", {{"command", {"set_property", "volume", 60}}}}}),
              (Json{{"ok", true}, {"message", "mpv command sent."}, {"data", nullptr}}));
    EXPECT_EQ(get("volume"), 60.0);
    // With playback paused, just the seek can bring the position near 2 s. The limit of 1.5 leaves
    // room for landing slightly early, and is_number() covers moments when mpv reports no
    // position.
    EXPECT_EQ(control({{"action", "command"}, {"name", "seek"}, {"args", {2, "absolute"}}})["ok"], true);
    EXPECT_TRUE(test::eventually([&] { return get("time-pos").is_number() && get("time-pos").get<double>() > 1.5; }));

    Json payload = driver.call("player_get_payload");
    ASSERT_EQ(payload["episodes"].size(), 2u);
    EXPECT_EQ(payload["parentMedia"]["id"], "show");

    // The next episode, whose server resume point is 4 s, plays from 0.
    Json next = payload["episodes"][1];
    auto switched = driver.call("player_switch_media", {{"payload",
                                                         {{"media", next},
                                                          {"parentMedia", payload["parentMedia"]},
                                                          {"episodes", payload["episodes"]},
                                                          {"mediaSourceId", next["mediaSourceId"]},
                                                          {"playerSettings", payload["playerSettings"]}}}});
    ASSERT_EQ(switched["message"], "Player media switched.") << dump_json(switched);
    EXPECT_EQ(switched["data"]["media"]["id"], "e2");
    // The switch must also replace the stored payload, so that a later reader sees the same media
    // the switch answered with.
    EXPECT_EQ(driver.call("player_get_payload"), switched["data"]);
    std::string e2_url = switched["data"]["media"]["playUrl"];
    // The path alone is not enough: the subtitle is loaded separately. Exactly one external
    // subtitle, with e2 in its address, shows that e1's is gone and the new one has arrived. The
    // size test guards the [0].
    ASSERT_TRUE(test::eventually([&] {
        return get("path") == e2_url && external_subtitles().size() == 1 &&
               external_subtitles()[0].find("/Videos/e2/") != std::string::npos;
    })) << dump_json(get("track-list"));
    // Starting from the resume point would read about 4 s, and keeping the earlier seek about 2 s.
    // Both fail the limit of 1.0, and the pause keeps the position from drifting while it is read.
    ASSERT_TRUE(get("time-pos").is_number());
    EXPECT_LT(get("time-pos").get<double>(), 1.0);

    // One child after the switch shows that it left no second mpv process behind.
    auto mpv_children = test::live_children(driver.pid());
    EXPECT_EQ(mpv_children.size(), 1u);
    EXPECT_EQ(driver.call("player_window_control", {{"payload", "close"}})["message"], "Player closed.");
    // The answer to close can come before mpv has ended, so both the IPC state and the child
    // process are polled.
    EXPECT_TRUE(test::eventually([&] { return control({{"action", "state"}})["message"] == "mpv IPC is not ready."; }));
    EXPECT_TRUE(test::eventually([&] { return test::live_children(driver.pid()).empty(); }));
    EXPECT_EQ(driver.call("player_get_payload"), nullptr);
}

// Plays a local file with no server item behind it. Path and title are read back from mpv, which
// shows that both reached the player.
TEST_F(PlayerEndToEnd, PlayExternalPlaysABareAddress) {
    auto clip = test::make_clip("external.mkv", {{"eng", "English"}}, 6.0);
    auto started = driver.call("play_external", {{"payload", {{"url", clip.string()}, {"title", "Clip"}}}});
    ASSERT_EQ(started, (Json{{"ok", true}, {"message", "mpv started."}, {"data", nullptr}}));
    EXPECT_TRUE(test::eventually([&] { return get("path") == clip.string(); }));
    EXPECT_EQ(get("title"), "Clip");
    // The object form of the close request; the session test sends the bare string "close"
    // instead.
    EXPECT_EQ(driver.call("player_window_control", {{"payload", {{"action", "close"}}}})["message"], "Player closed.");
    EXPECT_TRUE(test::eventually([&] { return test::live_children(driver.pid()).empty(); }));
}

// Everything in construction order: the environment is complete before
// the first server thread starts.
struct SecretsRun {
    SecretsRun() {
        auto bin = sandbox.root() / "bin";
        std::filesystem::create_directories(bin);
        // An xdg-open that does nothing and reports success, so that exporting the logs can't open
        // a window on the desktop of whoever runs the tests.
        test::write_file(bin / "xdg-open", "#!/bin/sh\nexit 0\n");
        std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
        // The stub's folder comes first, so its xdg-open is found before the system's. The rest of
        // PATH is replaced rather than extended, so ffmpeg has to be in /usr/bin or /bin.
        sandbox.set_env("PATH", bin.string() + ":/usr/bin:/bin");
    }
    test::Sandbox sandbox;
    test::FakeEmby emby;
    test::FakeEmby foreign;  // a host of another origin, serving a subtitle
};

// The kernel separates the arguments with NUL bytes. Turned into spaces, "mpv\0--ytdl=no\0"
// becomes "mpv --ytdl=no ", which a failed check can print whole.
std::string proc_cmdline(pid_t pid) {
    std::string text = test::read_file("/proc/" + std::to_string(pid) + "/cmdline");
    for (char& c : text)
        if (c == '\0') c = ' ';
    return text;
}

// Follows one token through an open, a switch, a close and a log export. Requests to the own
// server must carry it, while requests to the other host, mpv's command line and the log files
// must not. The driver is a local here, started once the environment and the configuration are
// ready.
TEST(PlayerSecrets, TheTokenStaysOffTheCommandLineOffOtherOriginsAndOutOfTheLogs) {
    SecretsRun run;
    auto clip = test::make_clip("secret.mkv", {{"eng", "English"}}, 6.0);
    ASSERT_FALSE(clip.empty());
    // Split at the comma, the value would turn into two headers, "X-Emby-Token: tok" and "Cookie:
    // x=1". The check for an empty Cookie header below catches exactly that.
    const std::string token = "tok,Cookie: x=1";  // a comma must stay inside the one header value
    Json source = test::emby_items::media_source("ms-e1", "720p");
    // A second external subtitle beside the source's own at index 2, delivered from the other
    // host. It has a language but no title, which decides the name expected for it later.
    source["MediaStreams"].push_back({{"Type", "Subtitle"},
                                      {"Index", 3},
                                      {"Codec", "subrip"},
                                      {"Language", "eng"},
                                      {"IsExternal", true},
                                      {"DeliveryUrl", run.foreign.url() + "/foreign.srt"}});
    run.emby.add_item(items::movie("e1", "Film", 2020, {{"MediaSources", Json::array({source})}}));
    // Copied after the subtitle was added, so e2 has the other-origin subtitle too and the switch
    // has to load it again.
    Json source2 = source;
    source2["Id"] = "ms-e2";
    run.emby.add_item(items::movie("e2", "Film 2", 2021, {{"MediaSources", Json::array({source2})}}));
    run.emby.on("GET", "/Videos/e1/stream", Reply::text(200, test::read_file(clip), "video/x-matroska"));
    run.emby.on("GET", "/Videos/e2/stream", Reply::text(200, test::read_file(clip), "video/x-matroska"));
    run.emby.on("GET", "/Videos/e2/ms-e2/Subtitles/2/Stream.srt",
                Reply::text(200, "1\n00:00:00,000 --> 00:00:05,000\nown 2\n", "application/x-subrip"));
    run.emby.on("GET", "/Videos/e1/ms-e1/Subtitles/2/Stream.srt",
                Reply::text(200, "1\n00:00:00,000 --> 00:00:05,000\nown\n", "application/x-subrip"));
    run.foreign.on("GET", "/foreign.srt",
                   Reply::text(200, "1\n00:00:00,000 --> 00:00:05,000\nforeign\n", "application/x-subrip"));
    // Set before the settings are built, so that the login written to the configuration belongs to
    // this token.
    run.emby.token = token;
    Json settings = run.emby.logged_in_settings();
    settings["mpvPath"] = paused_headless_mpv().string();
    settings["logExportDir"] = (run.sandbox.root() / "exports").string();
    ASSERT_TRUE(write_config(settings).ok());

    test::InvokeSession driver;
    auto control = [&](Json payload) { return driver.call("player_mpv_control", {{"payload", std::move(payload)}}); };
    // Just an id and a title are given, so the driver has to look up the media source and its
    // subtitles itself.
    Json opened = driver.call("open_player_window", {{"payload", {{"media", {{"id", "e1"}, {"title", "Film"}}}}}});
    ASSERT_EQ(opened["ok"], true) << opened;
    Json state;
    ASSERT_TRUE(test::eventually([&] {
        state = control({{"action", "state"}});
        int subs = 0;
        for (const auto& t : state["data"]["tracks"]) subs += t["type"] == "sub";
        return state["ok"] == true && state["data"]["duration"].get<double>() > 0 && subs == 2;
    })) << dump_json(state);
    // Each external subtitle is named after its stream, never its address.
    std::multiset<std::pair<std::string, std::string>> named;
    for (const auto& t : state["data"]["tracks"])
        if (t["type"] == "sub") named.emplace(t["title"].get<std::string>(), t["lang"].get<std::string>());
    EXPECT_EQ(named, (std::multiset<std::pair<std::string, std::string>>{{"Chinese", "chi"}, {"eng", "eng"}}))
        << dump_json(state["data"]["tracks"]);

    auto stream = run.emby.requests_to("/Videos/e1/stream");
    ASSERT_FALSE(stream.empty());
    EXPECT_EQ(stream[0].header("X-Emby-Token"), token);
    EXPECT_EQ(stream[0].header("Cookie"), "");
    auto own = run.emby.requests_to("/Videos/e1/ms-e1/Subtitles/2/Stream.srt");
    ASSERT_FALSE(own.empty());
    EXPECT_EQ(own[0].header("X-Emby-Token"), token);
    auto other = run.foreign.requests_to("/foreign.srt");
    ASSERT_FALSE(other.empty());
    // mpv may open an address more than once, so each recorded request is checked, not just the
    // first.
    for (const auto& r : other) EXPECT_FALSE(r.has_header("X-Emby-Token"));
    // Later opens of the own origin still carry it.
    EXPECT_EQ(control({{"action", "get"}, {"name", "http-header-fields"}})["data"],
              Json::array({"X-Emby-Token: " + token}));

    // A switch adds the other-origin subtitle again, still without the token.
    size_t foreign_before = run.foreign.requests_to("/foreign.srt").size();
    Json switched = driver.call("player_switch_media", {{"payload", {{"media", {{"id", "e2"}, {"title", "Film 2"}}}}}});
    ASSERT_EQ(switched["ok"], true) << switched;
    ASSERT_TRUE(test::eventually([&] {
        state = control({{"action", "state"}});
        int subs = 0;
        for (const auto& t : state["data"]["tracks"]) subs += t["type"] == "sub";
        return run.foreign.requests_to("/foreign.srt").size() > foreign_before && subs == 2;
    })) << dump_json(state);
    for (const auto& r : run.foreign.requests_to("/foreign.srt")) EXPECT_FALSE(r.has_header("X-Emby-Token"));
    // The header comes back once the other-origin subtitle has been added,
    // which can be a moment after its request arrived.
    Json header;
    EXPECT_TRUE(test::eventually([&] {
        header = control({{"action", "get"}, {"name", "http-header-fields"}})["data"];
        return header == Json::array({"X-Emby-Token: " + token});
    })) << dump_json(header);

    auto children = test::live_children(driver.pid());
    // An assertion rather than an expectation, because children[0] is read next.
    ASSERT_EQ(children.size(), 1u);
    std::string cmdline = proc_cmdline(children[0]);
    // An option that has to be there shows that the command line was really read; on an empty
    // string the searches for the token below would pass without testing anything.
    EXPECT_NE(cmdline.find("--ytdl=no"), std::string::npos);
    EXPECT_EQ(cmdline.find("tok,Cookie"), std::string::npos) << cmdline;
    EXPECT_EQ(cmdline.find("api_key"), std::string::npos) << cmdline;
    EXPECT_EQ(cmdline.find("X-Emby-Token"), std::string::npos) << cmdline;

    EXPECT_EQ(driver.call("player_window_control", {{"payload", "close"}})["message"], "Player closed.");
    EXPECT_TRUE(test::eventually([&] { return test::live_children(driver.pid()).empty(); }));

    // mpv echoes the header it is given and the addresses it opens; the
    // live log keeps those lines with the token masked.
    std::string live_mpv_log;
    // The masked header shows that the echo was logged and masked, and e2's address that the log
    // reaches past the switch. Without both, the absence checks below could pass on a log that is
    // still incomplete.
    EXPECT_TRUE(test::eventually([&] {
        live_mpv_log = test::read_file(run.sandbox.data_dir() / "logs" / "mpv.log");
        return live_mpv_log.find("Set property: http-header-fields=[\"X-Emby-Token: ***\"]") != std::string::npos &&
               live_mpv_log.find("/Videos/e2/stream") != std::string::npos;
    })) << live_mpv_log.substr(0, 4000);
    // The token is looked for as it stands, percent-encoded (its comma becomes %2C) and as a query
    // parameter. A masked "api_key=***" does not match "api_key=t", the token's first letter.
    EXPECT_EQ(live_mpv_log.find("tok,Cookie"), std::string::npos);
    EXPECT_EQ(live_mpv_log.find("tok%2CCookie"), std::string::npos);
    EXPECT_EQ(live_mpv_log.find("api_key=t"), std::string::npos);
    Json exported = driver.call("open_log_directory");
    ASSERT_EQ(exported["ok"], true) << exported;
    ASSERT_EQ(exported["data"]["files"].size(), 2u);
    // The exported files are checked by themselves, and must not be empty, since an empty file
    // would pass the searches.
    for (const auto& file : exported["data"]["files"]) {
        std::string text = test::read_file(file.get<std::string>());
        EXPECT_FALSE(text.empty());
        EXPECT_EQ(text.find("tok,Cookie"), std::string::npos) << file;
        EXPECT_EQ(text.find("tok%2CCookie"), std::string::npos) << file;
        EXPECT_EQ(text.find("api_key=t"), std::string::npos) << file;
    }
}

}  // namespace
}  // namespace tavrin
