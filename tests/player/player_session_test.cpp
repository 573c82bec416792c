// The player session with a fake shell: the window it opens and drives,
// what it stores and writes, and how closing ends mpv.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/settings_store.h"
#include "player/mpv_ipc.h"
#include "player/mpv_launcher.h"
#include "player/player_session.h"
#include "player_fixture.h"
#include "support/fake_emby.h"
#include "support/sandbox.h"

namespace tavrin {
namespace {

namespace items = test::emby_items;

// Drives the player session against a fake window shell, a fake media server and a fake mpv
// program that records its arguments. The fixture stores a logged-in configuration naming that
// mpv, and the tests then open, switch, control and close the player through the same functions
// the page's commands reach. Window, mpv process, payload and metadata file are checked
// separately, because a failure can change some of them and leave the others. The shared
// PlayerState carries the payload and, under its own mutex, the mpv child, socket path and command
// dialect. Tests that need a recorded pid take it before the step that replaces or ends that mpv.
bool has(const std::vector<std::string>& args, const std::string& arg) {
    return std::find(args.begin(), args.end(), arg) != args.end();
}

// Builds the complete argument, path included, because has() compares whole arguments and not
// parts of them.
std::string script(const char* name) { return "--script=" + (mpv_scripts_dir(TAVRIN_BIN_DIR) / name).string(); }

// Reads the child under the mutex, as the session may stop or replace it from another thread.
// Gives -1 when no mpv is recorded.
pid_t recorded_pid(PlayerState& state) {
    std::lock_guard lock(state.mpv->mutex);
    return state.mpv->value.child ? state.mpv->value.child->pid() : -1;
}

// Members are built in order and destroyed in reverse, so the sandbox exists before anything that
// writes into it and outlives the state and the app.
class PlayerSession : public ::testing::Test {
protected:
    // Only m1 and m2 exist on the server, so any other id, such as "gone", fails to load. The
    // settings must be written before the first open, which takes the login and the mpv path from
    // them.
    void SetUp() override {
        emby.add_item(items::movie("m1", "Film"));
        emby.add_item(items::movie("m2", "Other"));
        Json settings = emby.logged_in_settings();
        settings["mpvPath"] = fake.program.string();
        ASSERT_TRUE(write_config(settings).ok());
        app->next_handle = 0x4400012;
    }
    // Ends whatever mpv a test left running while the state that records it still exists.
    void TearDown() override { stop_mpv(*state); }

    // The media carries an id and a title but no address, so a playable URL in the payload must
    // have come from the server lookup.
    static Json open_args(const std::string& id = "m1") {
        return {{"media", {{"id", id}, {"title", "Film"}}}, {"playerSettings", {{"lastPlayerVolume", 40}}}};
    }
    Json open(const std::string& id = "m1") { return open_player_window(app, state, open_args(id)); }

    test::Sandbox sandbox;
    test::FakeEmby emby;
    test::FakeMpv fake = test::make_fake_mpv("fake-mpv-session");
    std::shared_ptr<test::TestApp> app = std::make_shared<test::TestApp>();
    std::shared_ptr<PlayerState> state = make_player_state();
};

TEST_F(PlayerSession, OpenCreatesTheWindowStoresThePayloadAndPlaysInsideIt) {
    EXPECT_EQ(player_get_payload(*state), nullptr);
    ASSERT_EQ(open(), (Json{{"ok", true}, {"message", "Player opened."}, {"data", nullptr}}));

    ASSERT_EQ(app->created().size(), 1u);
    auto spec = app->created()[0];
    EXPECT_EQ(spec.label, "player");
    EXPECT_EQ(spec.url, "index.html#/player");
    EXPECT_EQ(spec.title, "Tavrin");
    EXPECT_EQ(std::make_tuple(spec.width, spec.height, spec.min_width, spec.min_height),
              std::make_tuple(1280, 720, 860, 520));
    EXPECT_TRUE(spec.resizable && spec.visible && spec.transparent && spec.center && spec.video_surface);
    EXPECT_FALSE(spec.decorations);
    EXPECT_TRUE(app->window("player")->has_close_handler());

    // The stored payload is the page's request enriched: the address, the media source and an
    // empty skipMarkers object were not in open_args().
    Json payload = player_get_payload(*state);
    EXPECT_EQ(payload["media"]["playUrl"],
              emby.url() + "/Videos/m1/stream?Static=true&api_key=token-1&MediaSourceId=ms-m1");
    EXPECT_EQ(payload["resource"]["mediaSourceId"], "ms-m1");
    EXPECT_EQ(payload["playerSettings"], (Json{{"lastPlayerVolume", 40}, {"skipMarkers", Json::object()}}));
    EXPECT_EQ(payload["episodes"], nullptr);
    EXPECT_FALSE(payload["media"].contains("titleLogoOverlay"));

    auto metadata = sandbox.data_dir() / "player-metadata.json";
    EXPECT_EQ(test::read_file(metadata), dump_json(payload, 2));
    struct stat st {};
    ::stat(metadata.c_str(), &st);
    // Owner-only access matters because the payload written here contains the play URL with its
    // api_key.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The arguments can be read only once the fake program has run and recorded them, which may be
    // after open() returns.
    ASSERT_TRUE(fake.wait_ran());
    auto args = fake.args();
    // The window handle is passed in decimal: 0x4400012 from SetUp is 71303186.
    EXPECT_TRUE(has(args, "--wid=71303186"));
    EXPECT_TRUE(has(args, "--volume=40"));
    EXPECT_TRUE(has(args, script("tavr-track-select.lua")));
    // The overlay script is for mpv in a window of its own; WithoutAWindowMpvPlaysStandalone
    // expects the opposite.
    EXPECT_FALSE(has(args, script("tavr-overlay.lua")));
    // The token and the address stay off the command line (and out of any
    // file: they go to mpv on its socket).
    for (const auto& arg : args) EXPECT_EQ(arg.find("token-1"), std::string::npos) << arg;
    EXPECT_FALSE(has(args, payload["media"]["playUrl"].get<std::string>()));
    EXPECT_EQ(
        std::count_if(args.begin(), args.end(), [](const std::string& a) { return a.rfind("--include=", 0) == 0; }), 0);
}

TEST_F(PlayerSession, SecondOpenReusesTheWindowAndReplacesMpv) {
    ASSERT_EQ(open()["ok"], true);
    // Taken before the second open, which overwrites the recorded child.
    pid_t first = recorded_pid(*state);
    // A rewrite in place would keep the inode number, so a changed number shows that a different
    // file now has the name.
    auto inode = [&] {
        struct stat st {};
        ::stat((sandbox.data_dir() / "player-metadata.json").c_str(), &st);
        return st.st_ino;
    };
    auto first_file = inode();
    ASSERT_EQ(open("m2")["ok"], true);
    EXPECT_EQ(app->created().size(), 1u);
    auto calls = app->window("player")->calls();
    // One call after two opens: creating the window records neither show nor focus, reusing it
    // records both.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "show"), 1);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "focus"), 1);
    // Checked without waiting, so the old mpv must already be gone when the second open returns.
    EXPECT_FALSE(test::process_alive(first));
    EXPECT_TRUE(test::process_alive(recorded_pid(*state)));
    EXPECT_EQ(player_get_payload(*state)["media"]["id"], "m2");
    // The metadata file is replaced by a new one, never rewritten in place
    // under a script that may be reading it.
    EXPECT_NE(inode(), first_file);
}

TEST_F(PlayerSession, WithoutAWindowMpvPlaysStandalone) {
    // A refused window is not an error: open still answers ok, and mpv gets a geometry and the
    // overlay script instead of a window handle.
    app->can_create = false;
    ASSERT_EQ(open()["ok"], true);
    ASSERT_TRUE(fake.wait_ran());
    auto args = fake.args();
    EXPECT_TRUE(has(args, "--geometry=1280x720"));
    EXPECT_TRUE(has(args, script("tavr-overlay.lua")));
}

TEST_F(PlayerSession, OpenFailures) {
    // Preparation fails and the page's item has no address of its own.
    EXPECT_EQ(open("gone"), (Json{{"ok", false}, {"message", "Current media has no playable URL."}}));
    // A failed preparation leaves no trace: the payload is not stored and no window is created.
    EXPECT_EQ(player_get_payload(*state), nullptr);
    EXPECT_TRUE(app->created().empty());

    // mpv cannot start: the session stays, with its window and payload.
    ASSERT_TRUE(write_config({{"mpvPath", ""}}).ok());
    // With mpvPath empty the program is looked up on PATH, which now holds no mpv. The login
    // survives the write above, since open gets as far as starting mpv.
    sandbox.set_env("PATH", (test::scratch_dir() / "empty").string());
    EXPECT_EQ(open(), (Json{{"ok", false}, {"message", "mpv failed: failed to spawn mpv: No such file or directory"}}));
    EXPECT_NE(player_get_payload(*state), nullptr);
    EXPECT_NE(app->window("player"), nullptr);
    auto log = test::read_file(sandbox.data_dir() / "logs" / "tavrin.log");
    EXPECT_NE(log.find("[ERROR] mpv failed to start: failed to spawn mpv: No such file or directory"),
              std::string::npos);

    ASSERT_TRUE(write_config({{"activeServerId", ""}}).ok());
    EXPECT_EQ(open(), (Json{{"ok", false}, {"message", "Emby is not logged in."}}));
}

TEST_F(PlayerSession, WindowActions) {
    ASSERT_EQ(open()["ok"], true);
    auto window = app->window("player");
    // The action may come as a bare string or under "action". Unknown and null payloads get the
    // same answer, so only the recorded calls show whether anything happened.
    auto act = [&](Json payload) {
        EXPECT_EQ(player_window_control(app, state, payload),
                  (Json{{"ok", true}, {"message", "Window command handled."}, {"data", nullptr}}));
    };
    act("pin");
    EXPECT_TRUE(window->on_top);
    act({{"action", "pin"}});
    EXPECT_FALSE(window->on_top);
    act("maximize");
    EXPECT_TRUE(window->maximized);
    act("fullscreen");  // restores first, then full screen
    EXPECT_TRUE(window->fullscreen);
    EXPECT_FALSE(window->maximized);
    act("fullscreen");
    EXPECT_FALSE(window->fullscreen);
    EXPECT_FALSE(window->maximized);
    act("exitFullscreen");
    act("minimize");
    act("unknown");
    act(nullptr);
    auto calls = window->calls();
    // Drops what opening recorded. The actions above make exactly seven calls: pin twice gives 2,
    // maximize 1, fullscreen from maximised 2, leaving it 1, minimize 1. exitFullscreen on a
    // windowed player, "unknown" and null add none; an extra call would shift the list and fail
    // the comparison.
    calls.erase(calls.begin(), calls.begin() + (calls.size() - 7));
    EXPECT_EQ(calls, (std::vector<std::string>{"on_top", "not_on_top", "maximize", "unmaximize", "fullscreen",
                                               "unfullscreen", "minimize"}));

    // Queries that fail count as "not on top / not maximised / windowed".
    window->queries_fail = true;
    window->fullscreen = false;
    act("maximize");
    act("fullscreen");
    act("pin");
    // Maximised and full screen hold together here, unlike above: the failed query reads as "not
    // maximised", so fullscreen skips the restore.
    EXPECT_TRUE(window->maximized && window->fullscreen && window->on_top);
}

TEST_F(PlayerSession, CloseEmptiesTheSessionDestroysTheWindowAndStopsMpv) {
    ASSERT_EQ(open()["ok"], true);
    pid_t pid = recorded_pid(*state);
    auto window = app->window("player");
    EXPECT_EQ(player_window_control(app, state, "close"),
              (Json{{"ok", true}, {"message", "Player closed."}, {"data", nullptr}}));
    EXPECT_EQ(player_get_payload(*state), nullptr);
    EXPECT_TRUE(window->destroyed);
    // Polled because mpv is stopped on a separate thread, while the payload and the window are
    // gone as soon as the call returns.
    EXPECT_TRUE(test::eventually([&] { return !test::process_alive(pid); }));
    EXPECT_TRUE(test::eventually([&] { return !mpv_ipc_path(*state).ok(); }));

    // Without a window (or anything) it still answers the same.
    EXPECT_EQ(player_window_control(app, state, {{"action", "close"}})["message"], "Player closed.");
}

TEST_F(PlayerSession, WindowManagerCloseEndsTheSessionLikeTheCloseButton) {
    ASSERT_EQ(open()["ok"], true);
    pid_t pid = recorded_pid(*state);
    auto window = app->window("player");
    // Runs the close handler that open installed on the window, not player_window_control.
    ASSERT_TRUE(window->request_close().ok());
    EXPECT_TRUE(window->destroyed);
    EXPECT_EQ(player_get_payload(*state), nullptr);
    EXPECT_TRUE(test::eventually([&] { return !test::process_alive(pid); }));
}

TEST_F(PlayerSession, CloseThenImmediateOpenKeepsTheNewMpv) {
    ASSERT_EQ(open()["ok"], true);
    // The close's stop thread may run after the next open has started.
    close_player(*app, state);
    ASSERT_EQ(open("m2")["ok"], true);
    pid_t second = recorded_pid(*state);
    // An idle spell for a late stop thread to do harm in; nothing is to happen.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(test::process_alive(second));
    // The socket path is checked as well as the process, since a late stop could also clear the
    // new session's record.
    EXPECT_TRUE(mpv_ipc_path(*state).ok());
}

TEST_F(PlayerSession, SwitchWithoutMpvKeepsThePreviousPayload) {
    ASSERT_EQ(open()["ok"], true);
    // Stops mpv but keeps the payload, so the switch gets through preparation and fails only at
    // the IPC step.
    stop_mpv(*state);
    auto answer = player_switch_media(*state, open_args("m2"));
    EXPECT_EQ(answer, (Json{{"ok", false}, {"message", "mpv switch failed: mpv IPC is not ready"}}));
    // The payload changes only after mpv has taken the command, so the page still describes m1
    // although the file was written earlier.
    EXPECT_EQ(player_get_payload(*state)["media"]["id"], "m1");
    // The metadata file already describes the new media.
    EXPECT_NE(test::read_file(sandbox.data_dir() / "player-metadata.json").find("/Videos/m2/stream"),
              std::string::npos);

    // A switch reports the failed lookup itself, whereas open("gone") falls back to the page's
    // item and complains of its missing URL.
    EXPECT_EQ(player_switch_media(*state, open_args("gone"))["message"],
              "Hydrate media failed: HTTP 404 Item not found.");
    EXPECT_EQ(player_switch_media(*state, {{"media", {{"title", "x"}}}})["message"],
              "Hydrate media failed: Missing media id");
}

TEST_F(PlayerSession, SwitchSendsLoadfileInTheRunningMpvsForm) {
    std::string url = "http://emby/Videos/2/stream";
    EXPECT_EQ(dump_json(switch_loadfile_command(url, mpv_dialect(MpvVersion{0, 37, 0}))),
              R"(["loadfile","http://emby/Videos/2/stream","replace",-1,{"start":"0","sub-files":""}])");
    EXPECT_EQ(
        dump_json(switch_loadfile_command(url, mpv_dialect(MpvVersion{0, 35, 1}))),
        R"({"flags":"replace","name":"loadfile","options":{"start":"0","sub-files":""},"url":"http://emby/Videos/2/stream"})");

    // Takes one request before answering success, so the command is already recorded when the
    // switch completes.
    test::FakeIpc ipc([](platform::LocalStream& s, test::FakeIpc& self) {
        self.read_requests(s, 1);
        (void)s.write_all("{\"data\":{\"playlist_entry_id\":2},\"error\":\"success\"}\n");
    });
    {
        // No mpv is started here; the socket and dialect are planted by hand. The inner scope
        // releases the mutex before player_switch_media works on the same state.
        std::lock_guard lock(state->mpv->mutex);
        state->mpv->value.ipc_path = ipc.path();
        state->mpv->value.dialect = mpv_dialect(MpvVersion{0, 35, 1});
    }
    Json args = open_args("m2");
    // 400000000 ticks are 40 seconds at Emby's 10,000,000 per second, yet loadfile below must
    // still carry a start of "0".
    args["media"]["progressTicks"] = 400000000;
    auto answer = player_switch_media(*state, args);
    ASSERT_EQ(answer["message"], "Player media switched.");
    EXPECT_EQ(answer["data"], player_get_payload(*state));
    EXPECT_EQ(answer["data"]["media"]["id"], "m2");
    auto sent = parse_json(ipc.received().at(0));
    ASSERT_TRUE(sent);
    // A name field exists only in the object form, so this also shows that the planted 0.35.1
    // dialect was used.
    EXPECT_EQ((*sent)["command"]["name"], "loadfile");
    EXPECT_EQ((*sent)["command"]["options"]["start"], "0");
    EXPECT_TRUE(app->created().empty());  // a switch opens no window
}

TEST_F(PlayerSession, PlayExternalStartsAStandaloneMpvWithoutTheAddressOnItsCommandLine) {
    // The payload's mpvPath has no effect: the fake program from the settings is the one that
    // runs.
    auto answer = play_external(*app, *state, {{"url", "-not-an-option"}, {"title", "Clip"}, {"mpvPath", "/ignored"}});
    EXPECT_EQ(answer, (Json{{"ok", true}, {"message", "mpv started."}, {"data", nullptr}}));
    ASSERT_TRUE(fake.wait_ran());
    auto args = fake.args();
    EXPECT_TRUE(has(args, "--title=Clip"));
    EXPECT_TRUE(has(args, "--geometry=1280x720"));
    EXPECT_TRUE(has(args, script("tavr-overlay.lua")));
    // The address goes over the IPC socket, so even "-x" is no option.
    EXPECT_FALSE(has(args, "-not-an-option"));

    ASSERT_TRUE(write_config({{"mpvPath", ""}}).ok());
    sandbox.set_env("PATH", (test::scratch_dir() / "empty").string());
    // The payload has no url either, but the answer names the failed start of mpv.
    EXPECT_EQ(play_external(*app, *state, Json::object()),
              (Json{{"ok", false}, {"message", "mpv failed: failed to spawn mpv: No such file or directory"}}));
}

}  // namespace
}  // namespace tavrin
