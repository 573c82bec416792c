// The built program under Xvfb and openbox, driven by WebKitWebDriver: the
// page comes from the embedded scheme, the bridge answers and refuses as the
// page expects, a second launch reaches the running instance, and the main
// window's states are real window-manager states.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

#include <httplib.h>

#include "core/json_util.h"
#include "gui_skip.h"
#include "platform/environment.h"
#include "support/fake_emby.h"
#include "support/process.h"
#include "support/sandbox.h"
#include "x_session.h"

using tavrin::Json;
using namespace std::chrono_literals;

namespace {

// Drives the built program from outside: the fixture brings up a display, a WebDriver server and a
// session, and the tests send page scripts through run and bridge calls through invoke, then
// compare the answers, the files in the sandbox or the running processes. The environment has to
// be complete before the driver is spawned, since children get their copy at that moment. The
// session path must be set before run or invoke is used. State changes are polled up to a
// deadline, because the window manager and other processes act in their own time. The last test
// needs no page and starts the program directly.
const std::filesystem::path kBin = TAVRIN_BIN_DIR;
const std::filesystem::path kProgram = kBin / "tavrin-automation";

// Starts a program with the test's environment (overrides included) less
// the named variables;
// its standard error goes to err_path when one is given.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& unset = {},
            const std::string& err_path = {}) {
    // The pointers borrow the strings of argv, so argv must outlive the spawn call. The null
    // pointer added last marks the end of the list.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // Held in a named local so that it is still alive while the spawn call reads envp().
    auto env = tavrin::platform::child_environment(unset);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptor 2 is opened in the child, emptying a file left from before. Without a path the
    // child shares the test's own standard error.
    if (!err_path.empty())
        posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    // posix_spawnp returns an error number instead of setting errno, and searches PATH when the
    // name has no slash, which is how "import" is found below. The pid counts only when the result
    // is 0.
    int failed = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env.envp());
    posix_spawn_file_actions_destroy(&actions);
    return failed ? -1 : pid;
}

class RealProgram : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::exists("/usr/bin/WebKitWebDriver")) TAVRIN_GUI_SKIP("WebKitWebDriver is not installed");
        std::string why;
        m_x = tavrin::test::XSession::start(&why);
        if (!m_x) TAVRIN_GUI_SKIP(why);
        tavrin::test::set_webkit_test_environment();
        // The XDG rules want a runtime folder that only its user can enter. The mode is set
        // separately because create_directories leaves it to the umask.
        auto runtime = m_sandbox.root() / "runtime";
        std::filesystem::create_directories(runtime);
        ::chmod(runtime.c_str(), 0700);
        m_sandbox.set_env("XDG_RUNTIME_DIR", runtime.string());

        std::string driver_why;
        auto spawned = tavrin::test::spawn_webdriver(&driver_why);
        ASSERT_GT(spawned.pid, 0) << driver_why;
        m_driver = spawned.pid;
        m_port = spawned.port;
        m_http = std::make_unique<httplib::Client>("127.0.0.1", m_port);
        // A request blocks for up to this long, and the deadlines of the waiting helpers are
        // looked at only between requests.
        m_http->set_read_timeout(60, 0);
        auto deadline = std::chrono::steady_clock::now() + 15s;
        // Any HTTP answer ends the wait, whatever its status. When the time runs out the loop just
        // stops, and the failure shows at the session request.
        while (!m_http->Get("/status") && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(50ms);

        // A brace list of pairs that begin with a string becomes a JSON object, hence the depth of
        // braces. The list of arguments is spelled as an array to keep it from being read another
        // way.
        Json capabilities = {{"capabilities",
                              {{"alwaysMatch",
                                {{"webkitgtk:browserOptions",
                                  {{"binary", kProgram.string()}, {"args", Json::array({"--velt-automation"})}}}}}}}};
        Json session = post("/session", capabilities);
        ASSERT_TRUE(session.contains("sessionId")) << session.dump();
        m_session = "/session/" + session["sessionId"].get<std::string>();
        // The page and its script are loaded once the bridge is there and
        // the application has rendered.
        ASSERT_TRUE(wait_for("return !!window.__VELT_INTERNALS__ && !!document.querySelector('#root > *')"));
    }

    void TearDown() override {
        // GoogleTest runs TearDown after a failed or skipped SetUp too. The session path is filled
        // in after m_http is made, so a non-empty path also means that the client exists.
        if (!m_session.empty()) m_http->Delete(m_session.c_str());
        tavrin::test::end_process(m_driver, 10s);
    }

    // WebDriver wraps its answers in "value", which is taken off here. A failed request or an
    // unreadable reply becomes an object with "error", so callers see a mismatch and can print the
    // cause instead of handling an exception.
    Json post(const std::string& path, const Json& body) {
        auto reply = m_http->Post(path.c_str(), body.dump(), "application/json");
        if (!reply) return Json{{"error", "no reply"}};
        auto value = tavrin::parse_json(reply->body);
        if (!value || !value->contains("value")) return Json{{"error", reply->body}};
        return (*value)["value"];
    }

    // The script is a function body, so it needs its own return to give an answer. WebDriver wants
    // "args" as an array even when empty, and plain empty braces would give null.
    Json run(const std::string& script) {
        return post(m_session + "/execute/sync", {{"script", script}, {"args", Json::array()}});
    }

    // A call through the page's bridge: {"v": answer} or {"e": rejection, "t": its type}.
    Json invoke(const std::string& command, const Json& args = nullptr) {
        // Dumping the name as JSON quotes and escapes it into a valid script literal. Null
        // arguments are left out altogether: "window|title" alone becomes invoke("window|title").
        std::string call = "window.__VELT_INTERNALS__.invoke(" + Json(command).dump() +
                           (args.is_null() ? std::string() : ", " + args.dump()) + ")";
        // The driver passes its callback as the last argument and answers when it is called. Both
        // outcomes call it, so a refused command comes back as data under "e" and not as a script
        // error.
        return post(m_session + "/execute/async",
                    {{"script", "const done = arguments[arguments.length - 1]; " + call +
                                    ".then(v => done({v}), e => done({e, t: typeof e}));"},
                     {"args", Json::array()}});
    }

    bool wait_for(const std::string& script, std::chrono::seconds limit = 20s) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            // Compared with exactly true, so a merely truthy result is not enough; this is why
            // scripts use !! or a comparison. An error object counts as "not yet" and is tried
            // again.
            if (run(script) == Json(true)) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    // Asks again until the state fits, since a window manager carries out a request some time
    // after the command has answered. A rejection holds "e" and no "v", so it never passes for
    // false.
    bool wait_for_state(const std::string& query, bool expected) {
        auto deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline) {
            if (invoke("window|" + query) == Json{{"v", expected}}) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    // A second launch needs no display: it hands over and ends first.
    int second_launch(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {kProgram.string()};
        argv.insert(argv.end(), args.begin(), args.end());
        pid_t pid = spawn(argv, {"DISPLAY"});
        // A launch that could not be spawned gives -1, which fails the tests' comparison with 0.
        return pid > 0 ? tavrin::test::wait_exit(pid, 30s) : -1;
    }

    // Members are destroyed in reverse order, so the client and the display go before the sandbox
    // folder. TearDown has ended the driver before that.
    tavrin::test::Sandbox m_sandbox;
    std::unique_ptr<tavrin::test::XSession> m_x;
    pid_t m_driver = -1;
    int m_port = 0;
    std::unique_ptr<httplib::Client> m_http;
    std::string m_session;
};

}  // namespace

TEST_F(RealProgram, PageComesFromTheEmbeddedSchemeAndTheBridgeAnswers) {
    auto url = m_http->Get((m_session + "/url").c_str());
    ASSERT_TRUE(url);
    EXPECT_EQ((*tavrin::parse_json(url->body))["value"], "velt://localhost/index.html");
    EXPECT_EQ(run("return document.title"), "Corvessa");
    EXPECT_EQ(run("return !!document.querySelector('.app-shell')"), true);
    // Scripts without a src give null and are filtered out, so the rule covers just those loaded
    // by address.
    EXPECT_EQ(run("return [...document.scripts].map(s => s.getAttribute('src')).filter(Boolean).every(s => "
                  "s.startsWith('./assets/'))"),
              true);

    // A program command answers the envelope; refusals carry the bare text.
    EXPECT_EQ(invoke("main_window_control", {{"payload", {{"action", "none"}}}}),
              (Json{{"v", {{"ok", true}, {"message", "Window command handled."}, {"data", nullptr}}}}));
    // The type is checked as well: the page gets a plain string as the rejection, not an Error
    // object.
    EXPECT_EQ(invoke("no_such_command"), (Json{{"e", "Command no_such_command not found"}, {"t", "string"}}));
    Json login = invoke("login_emby", {{"payload", Json::object()}});
    EXPECT_EQ(login["t"], "string") << login.dump();
    // Only the name of the missing field is looked for, so the rest of the message may change.
    EXPECT_NE(login["e"].get<std::string>().find("serverUrl"), std::string::npos) << login.dump();

    // The shell's own commands: queries yes, moving the window no.
    EXPECT_EQ(invoke("window|inner_size"), (Json{{"v", {{"width", 1440}, {"height", 920}}}}));
    EXPECT_EQ(invoke("window|is_decorated"), (Json{{"v", false}}));
    EXPECT_EQ(invoke("window|start_dragging"),
              (Json{{"e", "window|start_dragging not allowed on window \"main\""}, {"t", "string"}}));
    EXPECT_EQ(invoke("opener|open_url", {{"url", "file:///etc/passwd"}}),
              (Json{{"e", "Not allowed to open url file:///etc/passwd"}, {"t", "string"}}));
    EXPECT_EQ(invoke("deep_link|get_current"), (Json{{"v", nullptr}}));

    // Navigation away from the program's pages is refused.
    run("window.location.href = 'https://example.com/'; return null");
    // An idle spell: nothing is to happen, so there is no condition to wait for.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(run("return location.href"), "velt://localhost/index.html");

    // The screenshot for people to look at.
    auto shots = kBin.parent_path() / "test-screenshots";
    std::filesystem::create_directories(shots);
    auto shot = shots / "main-window.png";
    // An old picture is removed first, so that the file found at the end was made by this run.
    std::filesystem::remove(shot);
    pid_t import = spawn({"import", "-window", "root", shot.string()});
    ASSERT_GT(import, 0);
    EXPECT_EQ(tavrin::test::wait_exit(import, 30s), 0);
    EXPECT_TRUE(std::filesystem::exists(shot));
}

TEST_F(RealProgram, SecondLaunchForwardsTheReturnAddressOnceAndRaisesTheWindow) {
    // Registering a listener is asynchronous and this script returns at once. Each finished
    // registration adds one to __listening, and the launch must wait for 2 or an event could pass
    // unheard.
    ASSERT_EQ(
        run("window.__seen = []; "
            "for (const name of ['deep-link', 'deep-link://new-url']) "
            "  window.__VELT_INTERNALS__.listen(name, e => window.__seen.push({event: e.event, payload: e.payload})) "
            "    .then(() => { window.__listening = (window.__listening || 0) + 1; }); "
            "return true"),
        true);
    ASSERT_TRUE(wait_for("return window.__listening === 2"));
    // Minimised first, so that the second launch has something visible to undo. The payload is the
    // bare action here; other calls wrap it in an object, and both forms are accepted.
    ASSERT_EQ(invoke("main_window_control", {{"payload", "minimize"}})["v"]["ok"], true);
    ASSERT_TRUE(wait_for_state("is_minimized", true));

    EXPECT_EQ(second_launch({"tavrin://oauth/trakt?code=x", "--flag"}), 0);
    ASSERT_TRUE(wait_for("return window.__seen.length > 0"));
    EXPECT_TRUE(wait_for_state("is_minimized", false));
    // A launch without addresses sends nothing; after it every event of the
    // first launch has arrived.
    EXPECT_EQ(second_launch({"--flag"}), 0);
    invoke("window|title");
    // The whole list is compared: one event, holding a list of one address, with neither the flag
    // nor an event of the other name beside it.
    EXPECT_EQ(run("return window.__seen"),
              (Json::array({{{"event", "deep-link"}, {"payload", {"tavrin://oauth/trakt?code=x"}}}})));

    // Another address of the scheme comes as the deep-link service's event
    // instead, never as both.
    run("window.__seen = []; return null");
    EXPECT_EQ(second_launch({"tavrin://calendar?day=1"}), 0);
    ASSERT_TRUE(wait_for("return window.__seen.length > 0"));
    EXPECT_EQ(second_launch({}), 0);
    invoke("window|title");
    EXPECT_EQ(run("return window.__seen"),
              (Json::array({{{"event", "deep-link://new-url"}, {"payload", {"tavrin://calendar?day=1"}}}})));
}

TEST_F(RealProgram, MainWindowControlTogglesMaximised) {
    ASSERT_TRUE(wait_for_state("is_maximized", false));
    invoke("main_window_control", {{"payload", {{"action", "maximize"}}}});
    EXPECT_TRUE(wait_for_state("is_maximized", true));
    // The same action a second time restores the window, so "maximize" is a toggle.
    invoke("main_window_control", {{"payload", "maximize"}});
    EXPECT_TRUE(wait_for_state("is_maximized", false));
    // Capital letters are no action.
    invoke("main_window_control", {{"payload", {{"action", "Maximize"}}}});
    // An idle spell: nothing is to happen, so there is no condition to wait for.
    std::this_thread::sleep_for(300ms);
    // Asked once, after the pause. The state was false already, so polling for false would succeed
    // before a wrong change could show.
    EXPECT_EQ(invoke("window|is_maximized"), (Json{{"v", false}}));
}

// The pids of processes whose command line holds needle.
std::vector<pid_t> processes_with(const std::string& needle) {
    std::vector<pid_t> found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        std::string name = entry.path().filename().string();
        // Process folders have names of digits only; entries such as "self" or "meminfo" are
        // passed over, which also keeps stoi from failing.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        // The kernel separates arguments with zero bytes, so a needle has to lie within one
        // argument.
        std::string cmdline = tavrin::test::read_file(entry.path() / "cmdline");
        if (cmdline.find(needle) != std::string::npos) found.push_back(std::stoi(name));
    }
    return found;
}

TEST_F(RealProgram, ClosingTheMainWindowEndsTheProgramAndItsMpv) {
    tavrin::test::FakeEmby emby;
    emby.add_items({tavrin::test::emby_items::movie("m1", "Film", 2020)});
    // mpv stays idle whatever happens to the address: only the program may end it.
    auto wrapper = m_sandbox.root() / "idle-mpv";
    // With exec, mpv takes over the shell's process, so no shell with the same arguments stays
    // behind to be counted. The wrapper's options come after the program's own, where mpv lets the
    // later value win.
    tavrin::test::write_file(wrapper, "#!/bin/sh\nexec mpv \"$@\" --vo=null --ao=null --idle=yes\n");
    std::filesystem::permissions(wrapper, std::filesystem::perms::owner_all);
    Json settings = emby.logged_in_settings();
    settings["mpvPath"] = wrapper.string();
    tavrin::test::write_file(m_sandbox.settings_file(), settings.dump(2));

    Json opened = invoke("open_player_window", {{"payload", {{"media", {{"id", "m1"}, {"title", "Film"}}}}}});
    ASSERT_EQ(opened["v"]["ok"], true) << opened.dump();
    // The sandbox path in the option ties the match to this test, so another mpv on the machine is
    // not counted.
    const std::string marker = "-cache-dir=" + (m_sandbox.data_dir() / "mpv-cache").string();
    auto deadline = std::chrono::steady_clock::now() + 20s;
    // The command's answer may come before the process can be seen, so its appearance is waited
    // for. Without this, the check for its end could pass with no mpv ever started.
    while (processes_with(marker).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    ASSERT_FALSE(processes_with(marker).empty())
        << tavrin::test::read_file(m_sandbox.data_dir() / "logs" / "tavrin.log");

    // Sent without waiting for the promise: the program is about to end, and an answer through
    // invoke might never come.
    run("window.__VELT_INTERNALS__.invoke('main_window_control', {payload: {action: 'close'}}); return null");
    deadline = std::chrono::steady_clock::now() + 20s;
    while (!processes_with(marker).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(processes_with(marker).empty());
}

TEST_F(RealProgram, StartRegistersTheSchemeForTheUser) {
    auto entry = m_sandbox.root() / "home" / ".local" / "share" / "applications" / "tavrin-handler.desktop";
    ASSERT_TRUE(wait_for("return true"));
    std::string text = tavrin::test::read_file(entry);
    EXPECT_NE(text.find("MimeType=x-scheme-handler/tavrin;"), std::string::npos) << text;
    // %u is the desktop-entry code for a single address, so an opened link becomes an argument of
    // this very binary.
    EXPECT_NE(text.find("Exec=" + kProgram.string() + " %u"), std::string::npos) << text;
    EXPECT_NE(tavrin::test::read_file(m_sandbox.root() / "home" / ".config" / "mimeapps.list")
                  .find("x-scheme-handler/tavrin=tavrin-handler.desktop;"),
              std::string::npos);
}

// A plain TEST without the fixture: the program is to fail during start, so there is no page for a
// driver to reach.
TEST(RealProgramStart, FailedSchemeRegistrationStopsTheProgram) {
    std::string why;
    auto x = tavrin::test::XSession::start(&why);
    if (!x) TAVRIN_GUI_SKIP(why);
    tavrin::test::set_webkit_test_environment();
    tavrin::test::Sandbox sandbox;
    auto runtime = sandbox.root() / "runtime";
    std::filesystem::create_directories(runtime);
    ::chmod(runtime.c_str(), 0700);
    sandbox.set_env("XDG_RUNTIME_DIR", runtime.string());
    // The applications folder cannot be made below a plain file.
    tavrin::test::write_file(sandbox.root() / "blocker", "x");
    // Takes the place of the default below the home folder, so the registration meets the blocked
    // path.
    sandbox.set_env("XDG_DATA_HOME", (sandbox.root() / "blocker" / "data").string());

    auto err = sandbox.root() / "stderr.txt";
    pid_t pid = spawn({(kBin / "tavrin").string()}, {}, err.string());
    ASSERT_GT(pid, 0);
    // The exit is awaited before the file is read, so the error text is complete.
    EXPECT_EQ(tavrin::test::wait_exit(pid, 60s), 101);
    std::string text = tavrin::test::read_file(err);
    // The text ends in a colon and a space because the cause follows it, and that part is left
    // open.
    EXPECT_NE(text.find("error while running Tavrin: Failed to setup app: error encountered during setup hook: "),
              std::string::npos)
        << text;
}
