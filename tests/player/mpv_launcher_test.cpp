// Starting and stopping mpv as a process: which executable runs, what gets
// recorded, the private files, overlapping starts and delayed stops.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <regex>
#include <thread>

#include "core/settings_store.h"
#include "core/time_limits.h"
#include "player/mpv_ipc.h"
#include "player/mpv_launcher.h"
#include "player/player_control.h"
#include "player_fixture.h"
#include "support/fake_emby.h"
#include "support/sandbox.h"

namespace tavrin {
namespace {

using test::FakeMpv;

// Only the permission bits are kept. The struct starts zeroed, so a missing file gives 0 and fails
// the comparisons instead of yielding a random mode.
mode_t mode_of(const std::filesystem::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
}

// Everything but the mpv path comes from the default settings. Player settings and the metadata
// path are left untouched, so a test that needs them sets them on the returned value.
MpvStartInputs play(const std::string& mpv_path, Json media = {{"title", "T"}, {"playUrl", "x.mkv"}}) {
    MpvStartInputs in;
    in.settings = default_settings();
    in.settings["mpvPath"] = mpv_path;
    in.media = std::move(media);
    return in;
}

// The lock is needed because starts and stops change the recorded child from other threads. -1
// means that no child is recorded, as after a stop.
pid_t recorded_pid(PlayerState& state) {
    std::lock_guard lock(state.mpv->mutex);
    return state.mpv->value.child ? state.mpv->value.child->pid() : -1;
}

// The sandbox is declared first and so destroyed last, after the app and the player state that
// work inside it. TearDown stops mpv while all three still exist, also when an assertion has ended
// the test early; a test that stopped mpv itself simply gets a second stop.
class MpvLauncher : public ::testing::Test {
protected:
    void TearDown() override { stop_mpv(*state); }
    test::Sandbox sandbox;
    test::TestApp app;
    std::shared_ptr<PlayerState> state = make_player_state();
};

TEST_F(MpvLauncher, StartRecordsChildAndPrivateSocketThenStopReaps) {
    auto fake = test::make_fake_mpv("fake-mpv-record");
    ASSERT_TRUE(start_mpv(app, *state, play(fake.program.string())).ok());
    // A successful start shows only that the process was launched. The arguments read further down
    // exist once the script has really run.
    ASSERT_TRUE(fake.wait_ran());
    pid_t pid = recorded_pid(*state);
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(test::process_alive(pid));

    auto pipe = mpv_ipc_path(*state);
    ASSERT_TRUE(pipe.ok());
    std::filesystem::path socket(*pipe);
    // 106 bytes is the longest socket path mpv takes; the test with the real mpv below uses 107 as
    // one too many.
    EXPECT_LE(pipe->size(), 106u);
    // The name is 13 digits followed by a version 4 UUID, whose third group starts with 4 and
    // whose fourth starts with 8, 9, a or b. That makes 11 + 13 + 1 + 36 = 61 characters, which
    // leaves 44 for the folder before the slash.
    EXPECT_TRUE(std::regex_match(
        socket.filename().string(),
        std::regex("tavrin-mpv-[0-9]{13}-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << socket;
    // Whoever can reach the socket can command mpv, so the folder must be closed to other users.
    EXPECT_EQ(mode_of(socket.parent_path()), 0700u);

    auto args = fake.args();
    // mpv must be told the very path that the state recorded, otherwise later commands would go to
    // a socket nobody listens on.
    EXPECT_NE(std::find(args.begin(), args.end(), "--input-ipc-server=" + *pipe), args.end());
    // The fake says it is 0.35: the old forms are used.
    EXPECT_EQ(std::find(args.begin(), args.end(), "--profile=fast"), args.end());

    auto logs = sandbox.data_dir() / "logs";
    EXPECT_EQ(mode_of(logs), 0700u);
    EXPECT_EQ(mode_of(logs / "mpv.log"), 0600u);
    EXPECT_EQ(mode_of(sandbox.data_dir() / "mpv-cache"), 0700u);
    auto log = test::read_file(logs / "tavrin.log");
    EXPECT_NE(log.find("[INFO] Starting mpv: path=" + fake.program.string() +
                       " embedded=false forwardBuffer=384M backBuffer=64M cacheSecs=192 diskCache=" +
                       (sandbox.data_dir() / "mpv-cache").string() + " scripts=true"),
              std::string::npos)
        << log;

    // Nothing polls after this call: stop_mpv has to wait for the process to end before it
    // returns, and clear both the socket path and the recorded child.
    stop_mpv(*state);
    EXPECT_FALSE(test::process_alive(pid));
    EXPECT_FALSE(mpv_ipc_path(*state).ok());
    EXPECT_EQ(recorded_pid(*state), -1);
}

// The cases run in order of preference: a configured path that exists, then a search of PATH, then
// the bare name. PATH holds only the scratch folder, so an mpv installed on the machine cannot be
// picked up.
TEST_F(MpvLauncher, ExecutableChoice) {
    auto on_path = test::make_fake_mpv("mpv");  // scratch_dir()/mpv
    auto direct = test::make_fake_mpv("fake-mpv-direct");
    auto bin = test::scratch_dir();

    // An mpvPath that exists is used as written.
    sandbox.set_env("PATH", bin.string());
    ASSERT_TRUE(start_mpv(app, *state, play(direct.program.string())).ok());
    EXPECT_TRUE(direct.wait_ran());

    // One that does not exist is ignored and PATH is searched.
    ASSERT_TRUE(start_mpv(app, *state, play("/no/such/mpv")).ok());
    EXPECT_TRUE(on_path.wait_ran());

    // The search returns the full path, and an unset PATH gives a different message from a program
    // that is not found in it.
    EXPECT_EQ(which_like("mpv").value(), (bin / "mpv").string());
    EXPECT_EQ(which_like("mpv-none").error().message(), "mpv-none not found");
    sandbox.set_env("PATH", std::nullopt);
    EXPECT_EQ(which_like("mpv").error().message(), "PATH is empty");

    // Nothing found anywhere: the bare name is tried and fails.
    sandbox.set_env("PATH", (bin / "empty").string());
    // With an empty mpvPath and a PATH without mpv, the bare name is what gets launched, hence the
    // system's own "No such file" text.
    auto failed = start_mpv(app, *state, play(""));
    ASSERT_FALSE(failed.ok());
    // The reason of the failed start is kept.
    EXPECT_EQ(failed.error().message(), "failed to spawn mpv: No such file or directory");
    // The earlier start in this test had recorded a socket; the failed one must not leave that
    // path behind.
    EXPECT_FALSE(mpv_ipc_path(*state).ok());
}

// The engine is checked before the running mpv is touched, so a refused request costs the user
// nothing: the same pid is still recorded and alive after all five rows.
TEST_F(MpvLauncher, RefusedEnginesLeaveTheRunningMpvAlone) {
    auto fake = test::make_fake_mpv("fake-mpv-engine");
    ASSERT_TRUE(start_player_engine(app, *state, play(fake.program.string())).ok());
    pid_t pid = recorded_pid(*state);
    // Names match whatever their case, and several spellings lead to one engine: "VLC" and
    // "libvlc" are both reported as libVLC.
    const std::pair<const char*, const char*> rows[] = {
        {"VLC", "libVLC"},
        {"libvlc", "libVLC"},
        {"wmf", "Windows Media Foundation"},
        {"Windows-Media-Foundation", "Windows Media Foundation"},
        {"external", "external player"},
    };
    for (const auto& [engine, name] : rows) {
        auto in = play(fake.program.string());
        in.player_settings = Json{{"playerEngine", engine}};
        auto r = start_player_engine(app, *state, in);
        ASSERT_FALSE(r.ok()) << engine;
        EXPECT_EQ(
            r.error().message(),
            std::string(name) + " engine is planned but not implemented yet. Please use mpv for this preview build.");
    }
    EXPECT_EQ(recorded_pid(*state), pid);
    EXPECT_TRUE(test::process_alive(pid));
    // An empty engine in the player settings falls back to the document's.
    auto in = play(fake.program.string());
    // The refusal proves the fallback: had the empty string been taken as the default engine, mpv
    // would have started and the call succeeded.
    in.settings["playerEngine"] = "wmf";
    in.player_settings = Json{{"playerEngine", ""}};
    EXPECT_FALSE(start_player_engine(app, *state, in).ok());
}

// Four starts compete for one state. Comparing the live children with the recorded pid catches an
// mpv that was replaced in the record but never ended.
TEST_F(MpvLauncher, OverlappingStartsLeaveExactlyOneMpv) {
    auto fake = test::make_fake_mpv("fake-mpv-race");
    std::vector<std::thread> starts;
    // The results are ignored, since only the final state counts. All threads must be joined
    // before it is read.
    for (int i = 0; i < 4; ++i) starts.emplace_back([&] { (void)start_mpv(app, *state, play(fake.program.string())); });
    for (auto& t : starts) t.join();
    pid_t pid = recorded_pid(*state);
    ASSERT_GT(pid, 0);
    auto alive = test::live_children();
    EXPECT_EQ(alive, std::vector<pid_t>{pid});
}

TEST_F(MpvLauncher, DelayedStopLeavesALaterMpvRunning) {
    auto fake = test::make_fake_mpv("fake-mpv-generation");
    ASSERT_TRUE(start_mpv(app, *state, play(fake.program.string())).ok());
    // Taken between the two starts, as a delayed close would do; the second start then moves the
    // state on to another generation.
    uint64_t first = mpv_generation(*state);
    pid_t first_pid = recorded_pid(*state);

    // A close that began here; a new open starts before its stop runs.
    ASSERT_TRUE(start_mpv(app, *state, play(fake.program.string())).ok());
    pid_t second_pid = recorded_pid(*state);
    // The number no longer matches the current generation, so this stop must do nothing. Stopping
    // by state alone would end the mpv that was opened later.
    stop_mpv_generation(*state, first);
    EXPECT_FALSE(test::process_alive(first_pid));  // the start itself ended the first
    EXPECT_TRUE(test::process_alive(second_pid));
    EXPECT_TRUE(mpv_ipc_path(*state).ok());

    // With the current number the same call does stop mpv, so the check above did not pass merely
    // because the function never acts.
    stop_mpv_generation(*state, mpv_generation(*state));
    EXPECT_FALSE(test::process_alive(second_pid));
}

// The script leaves at once when asked for its version and otherwise prints a line with a token
// and a byte that is not valid UTF-8. In the log the token must become ***, and the byte 0xFF the
// replacement character, written EF BF BD.
TEST_F(MpvLauncher, ErrorOutputGoesToTheLogWithoutTokens) {
    auto program = test::scratch_dir() / "fake-mpv-stderr";
    test::write_file(program,
                     "#!/bin/sh\n[ \"$1\" = --version ] && exit 0\n"
                     "printf 'open http://emby/Videos/1/stream?Static=true&api_key=SECRET1 failed\\n\\377' >&2\n");
    ::chmod(program.c_str(), 0755);
    ASSERT_TRUE(start_mpv(app, *state, play(program.string())).ok());
    auto log_file = sandbox.data_dir() / "logs" / "tavrin.log";
    // The error output reaches the log some time after the start has returned, so the test waits
    // for the tag before it reads the file for the checks.
    ASSERT_TRUE(test::eventually([&] { return test::read_file(log_file).find("[MPV]") != std::string::npos; }));
    auto log = test::read_file(log_file);
    EXPECT_EQ(log.find("SECRET1"), std::string::npos) << log;
    EXPECT_NE(log.find("[MPV] open http://emby/Videos/1/stream?Static=true&api_key=*** failed \xEF\xBF\xBD"),
              std::string::npos)
        << log;
}

TEST_F(MpvLauncher, RealMpvListensAndReadsScriptOptionValuesWithCommasIntact) {
    // A runtime folder whose socket path would be exactly 107 bytes long,
    // one more than mpv accepts: the socket goes to a shorter private folder.
    auto runtime = sandbox.root() / "r";
    size_t name_length = mpv_pipe_name().size();
    // The padding fills the path up to 107 bytes. With a 61-character name and a folder of 20
    // characters it is 107 - 61 - 1 - 20 = 25, and 20 + 25 + 1 + 61 gives 107 again. The folder
    // may have at most 45 characters before padding, as the subtraction is unsigned.
    runtime += std::string(107 - name_length - 1 - runtime.string().size(), 'x');
    std::filesystem::create_directories(runtime);
    // Owner-only access is what the XDG rules ask of a runtime folder, so its length is left as
    // the reason for passing it over.
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    sandbox.set_env("XDG_RUNTIME_DIR", runtime.string());

    auto in = play(test::headless_mpv().string(),
                   {{"title", "T"}, {"playUrl", test::make_clip("opts.mkv", {{"eng", "English"}}, 6.0).string()}});
    // This title and the metadata path below both contain a comma, which mpv also uses to separate
    // script options. Passed on carelessly, "English, SDH" would be cut after "English".
    in.player_settings = Json{{"lastAudioTrackTitle", "English, SDH"}};
    in.metadata_path = test::scratch_dir() / "meta,data.json";
    ASSERT_TRUE(start_mpv(app, *state, in).ok());
    // rfind with position 0 tests for a prefix: the socket has moved to the short folder under
    // /tmp.
    EXPECT_EQ(mpv_ipc_path(*state)->rfind("/tmp/tavrin-", 0), 0u);
    // Reading the options back from mpv checks how its own parser split them, which looking at the
    // command line could not show.
    auto opts = send_mpv_command_with_response(*state, Json::array({"get_property", "script-opts"}));
    ASSERT_TRUE(opts.ok()) << opts.error().message();
    EXPECT_EQ((*opts)["tavr_track_select-last_audio_title"], "English, SDH");
    EXPECT_EQ((*opts)["tavr_track_select-metadata"], in.metadata_path->string());
    EXPECT_EQ((*opts)["tavr_track_select-default_subtitle"], "zh");
}

// A slow line: the server answers the play address only after a while. mpv
// waits that out itself, so the program must not stop it meanwhile; any
// fixed limit on the open (read through the scaled limits, shortened here
// a hundredfold) would have ended it long before.
TEST_F(MpvLauncher, ASlowOpenIsWaitedOutNotStopped) {
    // The destructor restores the scale even when an assertion leaves the test early, so the
    // shortened limits do not carry over into later tests.
    struct ScaledLimits {
        ScaledLimits() { scale_time_limits_for_testing(0.01); }
        ~ScaledLimits() { scale_time_limits_for_testing(1); }
    } scaled;
    test::FakeEmby emby;
    auto clip = test::make_clip("slow.mkv", {{"eng", "English"}}, 6.0);
    ASSERT_FALSE(clip.empty());
    // The answer takes 4 seconds. At a scale of 0.01 even a limit of 400 seconds shrinks to 4, and
    // one of 30 seconds to 0.3, so an ordinary limit on the open would run out first.
    emby.on("GET", "/Videos/slow/stream",
            test::Reply::text(200, test::read_file(clip), "video/x-matroska").with_delay(std::chrono::seconds(4)));
    auto in = play(test::mpv_wrapper("mpv-slow-line", "--vo=null --ao=null --pause").string(),
                   {{"title", "Slow"}, {"playUrl", emby.url() + "/Videos/slow/stream"}});
    ASSERT_TRUE(start_mpv(app, *state, in).ok());
    pid_t pid = recorded_pid(*state);

    Json seen;
    // The clip is 6 seconds long, so a duration above 5 shows that mpv has really opened it. "ok"
    // is tested first because the data is read only from a successful answer.
    EXPECT_TRUE(test::eventually(
        [&] {
            seen = player_mpv_control(*state, {{"action", "state"}});
            return seen["ok"] == true && seen["data"]["duration"].get<double>() > 5;
        },
        std::chrono::seconds(30)))
        << seen;
    // The same pid means that the first mpv got there by itself, without being stopped and started
    // again.
    EXPECT_EQ(recorded_pid(*state), pid);
    EXPECT_TRUE(test::process_alive(pid));
}

// The program ends before mpv has been handed its address: mpv, idling on
// its socket, goes with it, however the program ends, and no file of the
// start holds the token afterwards.
TEST(MpvLifetime, AnIdleMpvEndsWithTheProgram) {
    using Ending = test::InvokeSession::Ending;
    // Each ending gets its own sandbox, server and program, so nothing left by the first round can
    // affect the second.
    for (Ending how : {Ending::Kill, Ending::CloseInput}) {
        SCOPED_TRACE(how == Ending::Kill ? "killed" : "input closed");
        test::Sandbox sandbox;
        auto runtime = sandbox.root() / "runtime";
        std::filesystem::create_directories(runtime);
        std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
        sandbox.set_env("XDG_RUNTIME_DIR", runtime.string());
        test::FakeEmby emby;
        // mpv listens on a socket of the test's instead of the program's,
        // so the program never hands the address over: mpv stays idle.
        auto own_socket = sandbox.root() / "test-mpv.sock";
        auto mpv = sandbox.root() / "mpv-elsewhere";
        // The test's option comes after "$@" because mpv lets the last value of an option win. The
        // exec replaces the shell, so the child found below is mpv itself and not a wrapper around
        // it.
        test::write_file(mpv, "#!/bin/sh\nexec /usr/bin/mpv \"$@\" --vo=null --ao=null --input-ipc-server=" +
                                  own_socket.string() + "\n");
        std::filesystem::permissions(mpv, std::filesystem::perms::owner_all);
        Json settings = emby.logged_in_settings();
        settings["mpvPath"] = mpv.string();
        // The settings must be on disk before the program starts, as it learns the mpv path from
        // them.
        ASSERT_TRUE(write_config(settings).ok());

        test::InvokeSession driver;
        Json started =
            driver.call("play_external", {{"payload", {{"url", emby.url() + "/Videos/x/stream"}, {"title", "Idle"}}}});
        ASSERT_EQ(started["ok"], true) << started;
        std::vector<pid_t> children;
        // The list is assigned inside the condition, so children[0] is the only child seen by the
        // successful attempt.
        ASSERT_TRUE(test::eventually([&] { return (children = test::live_children(driver.pid())).size() == 1; }));
        pid_t mpv_pid = children[0];
        Json idle;
        // On failure `idle` holds the error text, which does not equal true: the wait goes on, and
        // the last text is printed if time runs out.
        ASSERT_TRUE(test::eventually([&] {
            auto reply = mpv_command_on_pipe(own_socket.string(), Json::array({"get_property", "idle-active"}));
            idle = reply ? *reply : Json(reply.error().message());
            return idle == true;
        })) << idle;

        driver.end(how);
        EXPECT_TRUE(test::eventually([&] { return !test::process_alive(mpv_pid); }, std::chrono::seconds(10)))
            << "mpv " << mpv_pid << " outlived the program";
        // If the expectation failed, mpv is still running; it is ended here so that it does not
        // outlast the test run.
        if (test::process_alive(mpv_pid)) ::kill(mpv_pid, SIGKILL);
        std::vector<std::string> holding;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(sandbox.root())) {
            // Folders and sockets are passed over, as there is no content to read from them.
            if (!entry.is_regular_file()) continue;
            if (test::read_file(entry.path()).find(emby.token) != std::string::npos)
                holding.push_back(entry.path().string());
        }
        // The settings file holds the token by design; nothing else may.
        std::erase_if(holding, [](const std::string& p) { return p.ends_with("config.json"); });
        // front() is evaluated only when the expectation fails, which means when the list has an
        // entry.
        EXPECT_TRUE(holding.empty()) << holding.front();
    }
}

// Processes (of ours) holding a pidfd of pid: whatever could still end it.
std::vector<pid_t> pidfd_holders(pid_t pid) {
    std::vector<pid_t> out;
    std::error_code ec;
    // The newline is part of the pattern so that pid 12 does not match a line for pid 123.
    const std::string wanted = "Pid:\t" + std::to_string(pid) + "\n";
    for (const auto& proc : std::filesystem::directory_iterator("/proc", ec)) {
        auto name = proc.path().filename().string();
        // In /proc only the entries made up of digits are processes.
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        // Processes can vanish during the walk, and the folders of some cannot be read. With an
        // error code such a folder counts as empty instead of throwing.
        std::error_code fd_ec;
        for (const auto& fd : std::filesystem::directory_iterator(proc.path() / "fd", fd_ec)) {
            std::error_code link_ec;
            // The link text is enough to rule out files and sockets, so fdinfo is read only for
            // descriptors that are pidfds.
            if (std::filesystem::read_symlink(fd.path(), link_ec).string() != "anon_inode:[pidfd]") continue;
            auto info = test::read_file(proc.path() / "fdinfo" / fd.path().filename());
            if (info.find(wanted) != std::string::npos) {
                out.push_back(static_cast<pid_t>(std::stoi(name)));
                // One match is enough; going on could list the same process twice.
                break;
            }
        }
    }
    return out;
}

// The arguments in cmdline are separated by NUL bytes, so the value runs from after the "=" to the
// next NUL. The result is empty if the option is absent or the process has already gone.
std::string ipc_server_of(pid_t pid) {
    std::string args = test::read_file("/proc/" + std::to_string(pid) + "/cmdline");
    const std::string option = "--input-ipc-server=";
    size_t at = args.find(option);
    if (at == std::string::npos) return {};
    at += option.size();
    return args.substr(at, args.find('\0', at) - at);
}

// Once a standalone mpv has its file, it plays on after the program,
// however the program ends.
TEST(MpvLifetime, AStandaloneMpvWithItsFileOutlivesTheProgram) {
    using Ending = test::InvokeSession::Ending;
    // Made once outside the loop, since both rounds serve the same unchanged clip.
    auto clip = test::make_clip("outlives.mkv", {{"eng", "English"}}, 6.0);
    ASSERT_FALSE(clip.empty());
    for (Ending how : {Ending::Kill, Ending::CloseInput}) {
        SCOPED_TRACE(how == Ending::Kill ? "killed" : "input closed");
        test::Sandbox sandbox;
        auto runtime = sandbox.root() / "runtime";
        std::filesystem::create_directories(runtime);
        std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
        sandbox.set_env("XDG_RUNTIME_DIR", runtime.string());
        test::FakeEmby emby;
        emby.on("GET", "/Videos/x/stream", test::Reply::text(200, test::read_file(clip), "video/x-matroska"));
        Json settings = emby.logged_in_settings();
        // Paused, so that it neither ends by itself nor makes a sound.
        settings["mpvPath"] = test::mpv_wrapper("mpv-outlives", "--vo=null --ao=null --pause").string();
        ASSERT_TRUE(write_config(settings).ok());

        test::InvokeSession driver;
        const std::string url = emby.url() + "/Videos/x/stream";
        Json started = driver.call("play_external", {{"payload", {{"url", url}, {"title", "Outlives"}}}});
        ASSERT_EQ(started["ok"], true) << started;
        std::vector<pid_t> children;
        ASSERT_TRUE(test::eventually([&] { return (children = test::live_children(driver.pid())).size() == 1; }));
        pid_t mpv_pid = children[0];
        // Through a pidfd, so that a reused pid is never hit.
        struct KillAtEnd {
            int pidfd;
            // Ends mpv however the test is left, since here it is meant to survive the program. A
            // negative descriptor means that pidfd_open failed and there is nothing to signal or
            // close.
            ~KillAtEnd() {
                if (pidfd < 0) return;
                ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0u);
                ::close(pidfd);
            }
        } kill_at_end{static_cast<int>(::syscall(SYS_pidfd_open, mpv_pid, 0u))};
        ASSERT_GE(kill_at_end.pidfd, 0);
        // The program chose this path itself, so the test takes it from mpv's own command line.
        const std::string socket = ipc_server_of(mpv_pid);
        ASSERT_FALSE(socket.empty());

        // mpv has opened the file and nothing is left that would end it with
        // the program.
        Json seen;
        std::vector<pid_t> holders;
        ASSERT_TRUE(test::eventually([&] {
            auto duration = mpv_command_on_pipe(socket, Json::array({"get_property", "duration"}));
            seen = duration ? *duration : Json(duration.error().message());
            holders = pidfd_holders(mpv_pid);
            // The test holds a pidfd of its own for the cleanup. Without removing itself from the
            // list, it would never see it empty.
            std::erase(holders, ::getpid());
            // Both conditions are needed: a numeric duration shows that the file is open, and an
            // empty list that nobody is left to end mpv along with the program. Ending the program
            // earlier could still take mpv with it.
            return seen.is_number() && holders.empty();
        })) << seen
            << " watched by " << holders.size();

        driver.end(how);
        // An answer after the program has ended shows more than a live pid: mpv still serves its
        // socket and still has the address it was given.
        auto path = mpv_command_on_pipe(socket, Json::array({"get_property", "path"}));
        ASSERT_TRUE(path.ok()) << "mpv " << mpv_pid << " went with the program: " << path.error().message();
        EXPECT_EQ(*path, url);
        EXPECT_TRUE(test::process_alive(mpv_pid));
    }
}

}  // namespace
}  // namespace tavrin
