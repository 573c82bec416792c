// The state document the page polls and the control commands, against a
// scripted mpv peer.

#include <gtest/gtest.h>

#include <csignal>

#include "core/settings_store.h"
#include "player/mpv_launcher.h"
#include "player/player_control.h"
#include "player_fixture.h"
#include "support/hostile_server.h"
#include "support/sandbox.h"

namespace tavrin {
namespace {

using test::FakeIpc;

// Builds the three properties that the buffer and rate rows depend on. A duration of 0 stands for
// a title whose length is not known, which switches off limiting and percentages.
MpvPropertyMap timing(double t, double d, Json cache) {
    return {{"time-pos", t}, {"duration", d}, {"demuxer-cache-state", std::move(cache)}};
}

// Starts from an explicit empty array, so a call with no pairs still gives [] and not null. Each
// pair becomes an object with "start" and "end", the shape used both for the input ranges and for
// the expected ones.
Json ranges(std::initializer_list<std::pair<double, double>> list) {
    Json out = Json::array();
    for (auto [s, e] : list) out.push_back({{"start", s}, {"end", e}});
    return out;
}

// Reading a payload must not throw, whatever JSON the page sends. A field of the wrong type counts
// as absent: action 3, name ["x"] and args "5" give an empty action, an empty name and no
// arguments. "value" is the exception and keeps whatever JSON it holds. A payload that is a string
// or an array reads like an empty object.
TEST(MpvControlPayload, ReadsTheFieldsWithTheirDefaults) {
    struct Case {
        Json payload;
        std::string action, name;
        Json value;
        std::vector<Json> args;
    } cases[] = {
        {{{"action", "set"}, {"name", "volume"}, {"value", {{"a", 1}}}}, "set", "volume", {{"a", 1}}, {}},
        {{{"action", "command"}, {"name", "seek"}, {"args", {"5", 1, nullptr}}},
         "command",
         "seek",
         nullptr,
         {"5", 1, nullptr}},
        {{{"action", 3}, {"name", {"x"}}, {"value", nullptr}, {"args", "5"}}, "", "", nullptr, {}},
        {{{"args", {{"k", "v"}}}}, "", "", nullptr, {}},
        {Json::object(), "", "", nullptr, {}},
        {Json("state"), "", "", nullptr, {}},
        {Json::array({"set", "volume"}), "", "", nullptr, {}},
    };
    for (const auto& c : cases) {
        auto read = c.payload.get<MpvControlPayload>();
        EXPECT_EQ(read.action, c.action) << c.payload;
        EXPECT_EQ(read.name, c.name) << c.payload;
        EXPECT_EQ(read.value, c.value) << c.payload;
        EXPECT_EQ(read.args, c.args) << c.payload;
    }
}

// Compares the whole document, so a field that is added, dropped or renamed fails here as well as
// a changed default. The failure cases further down reuse this same call as their expected answer.
TEST(PlaybackStatus, DefaultsWhenMpvAnsweredNothing) {
    auto status = playback_status({}, {}, false);
    EXPECT_EQ(status, (Json{
                          {"pause", false},
                          {"time", 0.0},
                          {"duration", 0.0},
                          {"volume", 80.0},
                          {"aid", ""},
                          {"sid", ""},
                          {"speed", "0 KB/s"},
                          {"playbackRate", 1.0},
                          {"bufferPercent", 0.0},
                          {"bufferRanges", Json::array()},
                          {"videoParams", nullptr},
                          {"videoOutParams", nullptr},
                          {"hdrOutputActive", false},
                          {"subtitleScale", 1.0},
                          {"subtitlePos", 100.0},
                          {"subtitleDelay", 0.0},
                          {"tracks", Json::array()},
                          {"pausedForCache", false},
                          {"ended", nullptr},
                      }));
}

// Fields with a fixed type do not convert: the string "yes" is not a true, so "pause" falls back
// to false, and "big" falls back to the scale 1.0. The track ids "aid" and "sid" are passed on as
// they come, be it the number 2 or false.
TEST(PlaybackStatus, ValuesPassThroughOrFallBackByType) {
    MpvPropertyMap map = {
        {"pause", "yes"},
        {"volume", 55},
        {"speed", 1.25},
        {"aid", 2},
        {"sid", false},
        {"sub-scale", "big"},
        {"video-params", {{"w", 160}}},
        {"paused-for-cache", "yes"},
    };
    auto status = playback_status(map, {}, true);
    EXPECT_EQ(status["pause"], false);
    EXPECT_EQ(status["volume"], 55.0);
    // mpv's "speed" is reported as "playbackRate", because "speed" in the status document is the
    // download rate text.
    EXPECT_EQ(status["playbackRate"], 1.25);
    EXPECT_EQ(status["aid"], 2);
    EXPECT_EQ(status["sid"], false);
    EXPECT_EQ(status["subtitleScale"], 1.0);
    EXPECT_EQ(status["videoParams"], (Json{{"w", 160}}));
    // The flag comes from the third argument and not from a property in the map.
    EXPECT_EQ(status["hdrOutputActive"], true);
    EXPECT_EQ(status["pausedForCache"], false);
    // A real boolean true is what sets the flag; the string "yes" above left it false.
    EXPECT_EQ(playback_status({{"paused-for-cache", true}}, {}, false)["pausedForCache"], true);
}

// The unit changes only above 1048576 bytes, so exactly that rate still reads 1024 KB/s and one
// byte more reads 1.0 MB/s. Kilobytes are rounded to whole numbers: 512 / 1024 = 0.5 gives 1,
// while 511 gives 0. Negative rates read as 0.
TEST(PlaybackStatus, DownloadRateText) {
    const std::pair<double, const char*> rows[] = {
        {1572864, "1.5 MB/s"}, {1048576, "1024 KB/s"}, {1048577, "1.0 MB/s"}, {512, "1 KB/s"},
        {511, "0 KB/s"},       {0, "0 KB/s"},          {-5, "0 KB/s"},
    };
    for (const auto& [rate, text] : rows) EXPECT_EQ(download_rate_text(rate), text) << rate;
    auto status = playback_status(timing(0, 0, {{"input-rate", 2048}}), {}, false);
    EXPECT_EQ(status["speed"], "2 KB/s");
    // With both rates present the raw one wins: 4096 / 1024 = 4, where "input-rate" would have
    // given 2.
    status = playback_status(timing(0, 0, {{"raw-input-rate", 4096}, {"input-rate", 2048}}), {}, false);
    EXPECT_EQ(status["speed"], "4 KB/s");
}

// The percentage is the farthest buffered point over the duration. In the first row the range ends
// at 160 and position plus cache duration is 100 + 30 = 130, so 160 / 1000 gives 16. With no
// range, 100 + 20 = 120 gives 12, and the span 100 to 120 is added to the list.
TEST(PlaybackStatus, BufferRangesAndPercent) {
    struct Row {
        const char* name;
        MpvPropertyMap map;
        double percent;
        Json ranges;
    };
    // A range counts towards the percentage when it covers the position: 50 to 60 is listed but
    // gives 0 at position 10. Reported ranges of 0.25 s or less are dropped, yet the span added
    // from the cache duration may be empty, as 1000 to 1000 shows once both its ends are limited
    // to the duration.
    const Row rows[] = {
        {"covering range reaching past the cache duration",
         timing(100, 1000, {{"seekable-ranges", ranges({{90, 160}})}, {"cache-duration", 30}}), 16,
         ranges({{90, 160}})},
        {"cache duration alone appends the cached span",
         timing(100, 1000, {{"seekable-ranges", Json::array()}, {"cache-duration", 20}}), 12, ranges({{100, 120}})},
        {"past the end", timing(1001, 1000, {{"cache-duration", 5}}), 100, ranges({{1000, 1000}})},
        {"0.25 s range dropped, 0.26 s kept", timing(0, 0, {{"seekable-ranges", ranges({{10, 10.25}, {20, 20.26}})}}),
         0, ranges({{20, 20.26}})},
        {"no duration: nothing limited or appended",
         timing(5, 0, {{"seekable-ranges", ranges({{-3, 2000}})}, {"cache-duration", 9}}), 0, ranges({{-3, 2000}})},
        {"ranges are limited to the duration", timing(10, 100, {{"seekable-ranges", ranges({{-5, 400}})}}), 100,
         ranges({{0, 100}})},
        {"range away from the position and no cache duration",
         timing(10, 100, {{"seekable-ranges", ranges({{50, 60}})}}), 0, ranges({{50, 60}})},
        {"not an object", timing(10, 100, "busy"), 0, Json::array()},
    };
    for (const auto& row : rows) {
        // Names the row in a failure message, since the checks below are the same for each row.
        SCOPED_TRACE(row.name);
        auto status = playback_status(row.map, {}, false);
        // The percentage comes from a floating point division, so it is compared with a small
        // tolerance; the ranges must match exactly.
        EXPECT_NEAR(status["bufferPercent"].get<double>(), row.percent, 1e-9);
        EXPECT_EQ(status["bufferRanges"], row.ranges);
    }
}

// mpv's dashed keys become camel case, and keys the page has no field for, such as "ff-index", are
// left out. Type rules hold here too: "audio-channels" must be text, so the number 6 becomes "",
// and "selected" must be a boolean, so "yes" becomes false.
TEST(PlaybackStatus, TrackRecords) {
    Json entry = {{"id", 3},         {"type", "audio"},          {"title", "English, SDH"}, {"lang", "eng"},
                  {"codec", "aac"},  {"demux-channel-count", 6}, {"demux-channels", "5.1"}, {"audio-channels", 6},
                  {"default", true}, {"selected", "yes"},        {"external", false},       {"ff-index", 2}};
    EXPECT_EQ(normalize_mpv_track(entry), (Json{
                                              {"id", 3},
                                              {"type", "audio"},
                                              {"title", "English, SDH"},
                                              {"lang", "eng"},
                                              {"codec", "aac"},
                                              {"demuxChannelCount", 6},
                                              {"demuxChannels", "5.1"},
                                              {"audioChannels", ""},
                                              {"default", true},
                                              {"selected", false},
                                              {"external", false},
                                          }));
    // An entry that is no object still gives a full record. The id and the channel count become
    // null rather than 0, so that they cannot be taken for real values.
    auto blank = normalize_mpv_track(42);
    EXPECT_TRUE(blank["id"].is_null());
    EXPECT_TRUE(blank["demuxChannelCount"].is_null());
    EXPECT_EQ(blank["type"], "");
    EXPECT_EQ(blank["selected"], false);
    EXPECT_EQ(blank.size(), 11u);
}

// No mpv is started here. The tests set just the pipe path, so the controls talk to a scripted
// FakeIpc, or to nothing at all. The sandbox is declared before the state, so it is set up first
// and taken down last.
class PlayerControl : public ::testing::Test {
protected:
    test::Sandbox sandbox;  // control failures are logged
    std::shared_ptr<PlayerState> state = make_player_state();
    void point_at(const std::string& pipe) { state->mpv->value.ipc_path = pipe; }
};

// Readiness is checked before the action is looked at. Even "pause" and the empty action, which
// are answered with ok once a pipe is set, fail here.
TEST_F(PlayerControl, WithoutMpvEveryActionIsNotReady) {
    for (const char* action : {"state", "set", "get", "stop", "command", "pause", ""}) {
        EXPECT_EQ(player_mpv_control(*state, {{"action", action}}),
                  (Json{{"ok", false}, {"message", "mpv IPC is not ready."}}))
            << action;
    }
    // The raw command reports the same condition through its own failure prefix, so the two
    // messages differ.
    EXPECT_EQ(player_command(*state, {{"command", {"stop"}}}),
              (Json{{"ok", false}, {"message", "mpv command failed: mpv IPC is not ready"}}));
    // An empty path counts as no path, and no connection is tried.
    point_at("");
    EXPECT_EQ(player_mpv_control(*state, {{"action", "state"}})["message"], "mpv IPC is not ready.");
}

// Missing fields still give a well formed request: "set" without a value sends null, "get" without
// a name asks for "", and "command" with arguments that are no array sends the bare command word.
TEST_F(PlayerControl, ActionsSendTheirCommands) {
    FakeIpc ipc([](platform::LocalStream& s, FakeIpc& self) {
        self.read_requests(s, 1);
        (void)s.write_all("{\"data\":\"v\",\"error\":\"success\"}\n");
    });
    point_at(ipc.path());
    const std::pair<Json, const char*> rows[] = {
        {{{"action", "set"}, {"name", "volume"}}, R"({"command":["set_property","volume",null],"request_id":1})"},
        {{{"action", "set"}, {"name", "sid"}, {"value", "no"}},
         R"({"command":["set_property","sid","no"],"request_id":1})"},
        {{{"action", "get"}}, R"({"command":["get_property",""],"request_id":1})"},
        {{{"action", "stop"}}, R"({"command":["stop"],"request_id":1})"},
        {{{"action", "command"}, {"name", "seek"}, {"args", {5, "relative"}}},
         R"({"command":["seek",5,"relative"],"request_id":1})"},
        {{{"action", "command"}, {"name", "stop"}, {"args", "pause"}}, R"({"command":["stop"],"request_id":1})"},
    };
    for (const auto& [payload, line] : rows) {
        // The fake replies after it has read the request, so once the answer is here the newest
        // received line belongs to this row.
        auto answer = player_mpv_control(*state, payload);
        EXPECT_EQ(answer, (Json{{"ok", true}, {"message", "mpv IPC control handled."}, {"data", "v"}}));
        EXPECT_EQ(ipc.received().back(), line);
    }
    // Unknown actions are answered as handled with null data and send nothing. Action names are
    // case sensitive, so "State" is one of them.
    size_t sent = ipc.received().size();
    for (const char* quiet : {"pause", "State", ""})
        EXPECT_EQ(player_mpv_control(*state, {{"action", quiet}}),
                  (Json{{"ok", true}, {"message", "mpv IPC control handled."}, {"data", nullptr}}));
    // The raw command takes a bare array as well as an object with a "command" field.
    EXPECT_EQ(player_command(*state, Json::array({"cycle", "pause"})),
              (Json{{"ok", true}, {"message", "mpv command sent."}, {"data", nullptr}}));
    // Covers the three quiet actions and the raw command together: only the latter reached the
    // pipe.
    EXPECT_EQ(ipc.received().size(), sent + 1);
    EXPECT_EQ(ipc.received().back(), R"({"command":["cycle","pause"],"request_id":1})");
}

// mpv shows a new subtitle margin only once it lays out the line again.
TEST_F(PlayerControl, ANewSubtitleMarginIsLaidOutAtOnce) {
    // Answers one request per connection, which serves both the property change and the command
    // that follows it.
    FakeIpc ipc([](platform::LocalStream& s, FakeIpc& self) {
        self.read_requests(s, 1);
        (void)s.write_all("{\"error\":\"success\"}\n");
    });
    point_at(ipc.path());
    EXPECT_EQ(player_mpv_control(*state, {{"action", "set"}, {"name", "sub-margin-y"}, {"value", 120}})["ok"], true);
    // The order matters: mpv must have the new margin before it is made to lay out the line. The
    // second command is added by the control itself; a page could not send it, since "cycle" is
    // allowed to it for "pause" alone.
    EXPECT_EQ(ipc.received(), (std::vector<std::string>{
                                  R"({"command":["set_property","sub-margin-y",120],"request_id":1})",
                                  R"({"command":["cycle","sub-ass-justify"],"request_id":1})",
                              }));
}

// An error in mpv's reply goes two ways: to the caller as a message, and to the log together with
// the action and the property name.
TEST_F(PlayerControl, FailedControlIsLoggedAndAnswered) {
    FakeIpc ipc([](platform::LocalStream& s, FakeIpc& self) {
        self.read_requests(s, 1);
        (void)s.write_all("{\"error\":\"property not found\"}\n");
    });
    point_at(ipc.path());
    EXPECT_EQ(player_mpv_control(*state, {{"action", "get"}, {"name", "nope"}}),
              (Json{{"ok", false}, {"message", "mpv IPC control failed: mpv IPC error: property not found"}}));
    auto log = test::read_file(sandbox.data_dir() / "logs" / "tavrin.log");
    EXPECT_NE(log.find("[WARN] mpv IPC control failed: action=get name=nope error=mpv IPC error: property not found"),
              std::string::npos);
    // The raw command passes mpv's error text on behind its own prefix. "get_property" is let
    // through to mpv, unlike the refused commands in the next test.
    EXPECT_EQ(player_command(*state, {{"command", {"get_property", "x"}}})["message"],
              "mpv command failed: mpv IPC error: property not found");
}

TEST_F(PlayerControl, OnlyWhatThePlayerPageNeedsReachesMpv) {
    FakeIpc ipc([](platform::LocalStream& s, FakeIpc& self) {
        self.read_requests(s, 1);
        (void)s.write_all("{\"data\":null,\"error\":\"success\"}\n");
    });
    point_at(ipc.path());
    // This text and the night filter below must stay character for character what the player
    // sends. This one mixes down to stereo with the front centre at 0.95, above the front left and
    // right at 0.70.
    const std::string voice =
        "lavfi=[pan=stereo|FL=0.70*FL+0.95*FC+0.35*BL+0.35*SL+0.20*LFE|FR=0.70*FR+0.95*FC+0.35*BR+0.35*SR+0.20*LFE]";
    // Together with the empty string, which clears the filters, these two are the accepted values
    // of "af" shown here. Other filter text is refused, because a filter such as amovie can open
    // files by name.
    const std::string night = "lavfi=[acompressor=threshold=-18dB:ratio=3:attack=8:release=220]";
    // A refusal holds the complete message, so a change of wording in the control has to be made
    // here too. The seek row with "5" shows that a number written as text is refused.
    struct Row {
        Json payload;
        const char* refusal;  // nullptr: sent
    } rows[] = {
        {{{"action", "command"}, {"name", "cycle"}, {"args", {"pause"}}}, nullptr},
        {{{"action", "command"}, {"name", "seek"}, {"args", {-5, "relative"}}}, nullptr},
        {{{"action", "command"}, {"name", "seek"}, {"args", {42.5, "absolute-percent"}}}, nullptr},
        {{{"action", "command"}, {"name", "seek"}, {"args", {90, "absolute"}}}, nullptr},
        {{{"action", "set"}, {"name", "speed"}, {"value", 1.25}}, nullptr},
        {{{"action", "set"}, {"name", "pause"}, {"value", true}}, nullptr},
        {{{"action", "set"}, {"name", "aid"}, {"value", 2}}, nullptr},
        {{{"action", "set"}, {"name", "sid"}, {"value", "no"}}, nullptr},
        {{{"action", "set"}, {"name", "sub-scale"}, {"value", 1.2}}, nullptr},
        {{{"action", "set"}, {"name", "sub-pos"}, {"value", 90}}, nullptr},
        {{{"action", "set"}, {"name", "sub-delay"}, {"value", -0.1}}, nullptr},
        {{{"action", "set"}, {"name", "volume"}, {"value", 80}}, nullptr},
        {{{"action", "set"}, {"name", "audio-channels"}, {"value", "stereo"}}, nullptr},
        {{{"action", "set"}, {"name", "ad-lavc-downmix"}, {"value", "yes"}}, nullptr},
        {{{"action", "set"}, {"name", "af"}, {"value", ""}}, nullptr},
        {{{"action", "set"}, {"name", "af"}, {"value", voice}}, nullptr},
        {{{"action", "set"}, {"name", "af"}, {"value", night}}, nullptr},
        {{{"action", "command"}, {"name", "run"}, {"args", {"sh", "-c", "touch /tmp/x"}}},
         "mpv IPC control refused: command \"run\" is not allowed."},
        {{{"action", "command"}, {"name", "subprocess"}, {"args", {{"sh"}}}},
         "mpv IPC control refused: command \"subprocess\" is not allowed."},
        {{{"action", "command"}, {"name", "load-script"}, {"args", {"/tmp/evil.lua"}}},
         "mpv IPC control refused: command \"load-script\" is not allowed."},
        {{{"action", "command"}, {"name", "loadfile"}, {"args", {"x", "replace", {{"script", "/tmp/e.lua"}}}}},
         "mpv IPC control refused: command \"loadfile\" is not allowed."},
        {{{"action", "command"}, {"name", "cycle"}, {"args", {"mute"}}},
         "mpv IPC control refused: command \"cycle\" is allowed only for \"pause\"."},
        {{{"action", "command"}, {"name", "seek"}, {"args", {"5", "relative"}}},
         "mpv IPC control refused: command \"seek\" takes a number and \"relative\", \"absolute\" or "
         "\"absolute-percent\"."},
        {{{"action", "set"}, {"name", "script-opts"}, {"value", "a=b"}},
         "mpv IPC control refused: property \"script-opts\" cannot be set."},
        {{{"action", "set"}, {"name", "input-ipc-server"}, {"value", "/tmp/s"}},
         "mpv IPC control refused: property \"input-ipc-server\" cannot be set."},
        {{{"action", "set"}, {"name", "af"}, {"value", "lavfi=[amovie=/etc/passwd]"}},
         "mpv IPC control refused: property \"af\" takes only the player's own audio filters."},
    };
    for (const auto& row : rows) {
        // Taken anew for each row, so that an allowed payload must add exactly one request and a
        // refused one none. The answer alone would not show that a refused command was kept from
        // mpv.
        size_t before = ipc.received().size();
        Json answer = player_mpv_control(*state, row.payload);
        if (!row.refusal) {
            EXPECT_EQ(answer["ok"], true) << row.payload;
            EXPECT_EQ(ipc.received().size(), before + 1) << row.payload;
        } else {
            EXPECT_EQ(answer, (Json{{"ok", false}, {"message", row.refusal}})) << row.payload;
            EXPECT_EQ(ipc.received().size(), before) << row.payload;
        }
    }
    // The raw command goes by the same list.
    size_t before = ipc.received().size();
    EXPECT_EQ(player_command(*state, {{"command", {"run", "sh"}}}),
              (Json{{"ok", false}, {"message", "mpv command refused: command \"run\" is not allowed."}}));
    // A property set through the raw command is held to the same property list, so "set_property"
    // is no way around it.
    EXPECT_EQ(player_command(*state, {{"command", {"set_property", "script-opts", "x"}}})["message"],
              "mpv command refused: property \"script-opts\" cannot be set.");
    // A bare string is refused for its shape, before any command name is compared.
    EXPECT_EQ(player_command(*state, Json("quit"))["message"],
              "mpv command refused: only a command word with its arguments is accepted.");
    EXPECT_EQ(ipc.received().size(), before);
}

TEST_F(PlayerControl, StateUsesTheBatchTrackListAndAsksSeparatelyOnlyWithoutOne) {
    // Connection 1 is the batch; a second connection is the separate query.
    std::atomic<bool> batch_has_tracks{true};
    // The handler runs while the test waits for its answer, so the flag it shares with the test is
    // atomic. It is declared before the fake because the handler holds it by reference.
    FakeIpc ipc([&](platform::LocalStream& s, FakeIpc& self) {
        auto lines = self.read_requests(s, 1);
        // A connection that closes without a request leaves no first line to look at.
        if (lines.empty()) return;
        // The first line tells the two kinds of connection apart: the separate query asks for
        // "track-list" as request 1, where the batch starts with another property.
        if (lines[0] == R"({"command":["get_property","track-list"],"request_id":1})") {
            (void)s.write_all("{\"data\":[{\"id\":9,\"type\":\"sub\"}],\"error\":\"success\"}\n");
            return;
        }
        // The batch sends one request per status property on one connection. One has been read
        // above, so the rest are taken here before the reply is written.
        self.read_requests(s, playback_status_properties().size() - 1);
        // Replies are matched by request_id, which follows the order of
        // playback_status_properties() counted from 1: 2 is the position and 12 the track list.
        // Reordering that list means changing these numbers. Properties without a reply take their
        // defaults.
        std::string replies = "{\"data\":12.5,\"error\":\"success\",\"request_id\":2}\n";
        replies += batch_has_tracks ? "{\"data\":[],\"error\":\"success\",\"request_id\":12}\n"
                                    : "{\"error\":\"property unavailable\",\"request_id\":12}\n";
        (void)s.write_all(replies);
    });
    point_at(ipc.path());
    auto answer = player_mpv_control(*state, {{"action", "state"}});
    EXPECT_EQ(answer["message"], "mpv state read.");
    EXPECT_EQ(answer["data"]["time"], 12.5);
    // An empty list is a valid answer, meaning no tracks, and must not set off the second query.
    EXPECT_EQ(answer["data"]["tracks"], Json::array());
    EXPECT_EQ(ipc.connections(), 1);

    batch_has_tracks = false;
    answer = player_mpv_control(*state, {{"action", "state"}});
    // One connection from the first call, then two from this one: the batch, whose track list
    // failed, and the separate query.
    EXPECT_EQ(ipc.connections(), 3);
    ASSERT_EQ(answer["data"]["tracks"].size(), 1u);
    EXPECT_EQ(answer["data"]["tracks"][0]["id"], 9);
}

// Unreadable replies do not make the state action fail. The page gets ok with the default
// document, so its polling has the same fields to read as usual.
TEST_F(PlayerControl, StateAnswersDefaultsWhenTheBatchFails) {
    FakeIpc ipc([](platform::LocalStream& s, FakeIpc& self) {
        self.read_requests(s, 1);
        (void)s.write_all("garbage\n");
    });
    point_at(ipc.path());
    auto answer = player_mpv_control(*state, {{"action", "state"}});
    EXPECT_EQ(answer["ok"], true);
    EXPECT_EQ(answer["data"], playback_status({}, {}, false));
}

// Real mpv on a stream whose server stops sending halfway and holds the
// connection: mpv plays what it has, then waits for its cache, and the
// state says so while the position stands still.
TEST(PlayerControlWithMpv, AStreamThatStopsSendingShowsMpvWaitingForItsCache) {
    test::Sandbox sandbox;
    auto clip = test::make_clip("stall.mkv", {{"eng", "English"}}, 20.0);
    ASSERT_FALSE(clip.empty());
    std::string bytes = test::read_file(clip);
    test::HostileServer server;
    server.start([&](const test::RawRequest&) {
        // The length announces the whole file while only the first quarter of the bytes is sent,
        // so mpv knows that more is to come and does not take the pause for the end.
        std::string head =
            "HTTP/1.1 200 OK\r\nContent-Type: video/x-matroska\r\nContent-Length: " + std::to_string(bytes.size()) +
            "\r\n\r\n";
        test::RawReply reply{{test::RawStep{head + bytes.substr(0, bytes.size() / 4)}}};
        // Closing the connection would look like a broken or finished transfer; holding it open
        // leaves mpv waiting.
        reply.hold_open = true;
        return reply;
    });
    test::TestApp app;
    auto state = make_player_state();
    MpvStartInputs in;
    in.settings = default_settings();
    // Four times as fast, so that the sent part is played out sooner.
    in.settings["mpvPath"] = test::mpv_wrapper("mpv-stall", "--vo=null --ao=null --speed=4").string();
    in.media = {{"title", "Stalled"}, {"playUrl", server.url() + "/stall.mkv"}};
    ASSERT_TRUE(start_mpv(app, *state, in).ok());

    // Kept outside the polling function so that a timeout can print the last state seen.
    Json seen;
    ASSERT_TRUE(test::eventually(
        [&] {
            seen = player_mpv_control(*state, {{"action", "state"}})["data"];
            // Both numbers default to 0, so values above it prove that mpv has answered and is
            // playing. While the pipe is not ready the answer has no data, which reads as null and
            // is caught by the object check.
            return seen.is_object() && seen["duration"].get<double>() > 0 && seen["time"].get<double>() > 0;
        },
        std::chrono::seconds(30)))
        << seen;
    EXPECT_EQ(seen["pausedForCache"], false) << seen;
    ASSERT_TRUE(test::eventually(
        [&] {
            seen = player_mpv_control(*state, {{"action", "state"}})["data"];
            return seen["pausedForCache"] == true;
        },
        std::chrono::seconds(30)))
        << seen;
    // Waiting for the cache is kept apart from a pause the user asked for, so this stays false.
    EXPECT_EQ(seen["pause"], false);
    // Being at least 5 s short of the end shows that playback stalled and did not simply finish.
    EXPECT_LT(seen["time"].get<double>(), seen["duration"].get<double>() - 5) << seen;
    // mpv goes first, while the server still holds the connection it is waiting on.
    stop_mpv(*state);
    server.stop();
}

// An mpv that goes by itself is reported gone, in the snapshot's shape:
// after the end of the title, and after being killed mid-play.
TEST(PlayerControlWithMpv, AnMpvThatEndedByItselfIsReportedGone) {
    struct Case {
        const char* name;
        double seconds;
        bool kill;
        const char* ended;
    };
    // The 3 s clip is short enough to run out by itself within the wait below, and the 30 s one is
    // long enough to be still playing when it is killed.
    for (const Case& c : {Case{"end-of-file", 3.0, false, "end-of-file"}, Case{"killed", 30.0, true, "failed"}}) {
        SCOPED_TRACE(c.name);
        test::Sandbox sandbox;
        auto clip = test::make_clip(std::string("ended-") + c.name + ".mkv", {{"eng", "English"}}, c.seconds);
        ASSERT_FALSE(clip.empty());
        test::TestApp app;
        auto state = make_player_state();
        MpvStartInputs in;
        in.settings = default_settings();
        in.settings["mpvPath"] = test::mpv_wrapper("mpv-ended", "--vo=null --ao=null").string();
        in.media = {{"title", "Ends"}, {"playUrl", clip.string()}};
        ASSERT_TRUE(start_mpv(app, *state, in).ok());

        Json seen;
        ASSERT_TRUE(test::eventually(
            [&] {
                seen = player_mpv_control(*state, {{"action", "state"}})["data"];
                return seen.is_object() && seen["duration"].get<double>() > 0;
            },
            std::chrono::seconds(30)))
            << seen;
        // As long as mpv runs the field is null, which the second wait below relies on to notice
        // the change.
        EXPECT_EQ(seen["ended"], nullptr) << seen;
        if (c.kill) {
            // The child is read under the lock that guards the player's mpv state. The lock ends
            // with this block, before the state is polled again. SIGKILL cannot be caught, so mpv
            // has no chance to report an end, and the result is "failed".
            std::lock_guard lock(state->mpv->mutex);
            ::kill(state->mpv->value.child->pid(), SIGKILL);
        }
        ASSERT_TRUE(test::eventually(
            [&] {
                seen = player_mpv_control(*state, {{"action", "state"}})["data"];
                return seen.is_object() && seen["ended"] != nullptr;
            },
            std::chrono::seconds(20)))
            << seen;
        EXPECT_EQ(seen["ended"], c.ended) << seen;
        // A title that is gone is shown as paused, although nobody paused it.
        EXPECT_EQ(seen["pause"], true) << seen;
        // The report has as many fields as a normal snapshot, so the page can read both in the
        // same way.
        EXPECT_EQ(seen.size(), playback_status({}, {}, false).size());
        // Asked again, the answer stays.
        EXPECT_EQ(player_mpv_control(*state, {{"action", "state"}})["data"]["ended"], c.ended);
        // An explicit stop also clears the remembered ending: from here the state action is
        // answered as not ok, no longer with "ended".
        stop_mpv(*state);
        EXPECT_EQ(player_mpv_control(*state, {{"action", "state"}})["ok"], false);
    }
}

}  // namespace
}  // namespace tavrin
