// The player window of the real program under Xvfb and openbox, driven by
// WebKitWebDriver as the session's second window: real mpv draws a clip
// that ffmpeg made, streamed by a fake media server; the page polls,
// seeks, pauses, changes the audio track, switches to the next episode and
// closes, and the server hears the start and stop reports.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <thread>

#include <httplib.h>

#include "core/json_util.h"
#include "support/fake_emby.h"
#include "support/sandbox.h"
#include "x_session.h"

using tavrin::Json;
using namespace std::chrono_literals;
namespace items = tavrin::test::emby_items;
using tavrin::test::Reply;

namespace {

const std::filesystem::path kBin = TAVRIN_BIN_DIR;
const std::filesystem::path kProgram = kBin / "tavrin-automation";
const std::string kElement = "element-6066-11e4-a52e-4f735466cecf";

std::string quote(const std::string& text) { return "'" + text + "'"; }

// A 30 s clip with two audio tracks: long enough to see time pass, seek
// into the middle and leave room after the switch.
std::filesystem::path make_clip(const std::filesystem::path& folder, const std::string& name) {
    auto path = folder / name;
    std::string cmd =
        "ffmpeg -loglevel error -y -f lavfi -i testsrc=size=640x360:rate=25:duration=30"
        " -f lavfi -i sine=frequency=300:duration=30 -f lavfi -i sine=frequency=600:duration=30"
        " -map 0:v -map 1:a -map 2:a -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -b:a 32k"
        " -metadata:s:a:0 language=eng -metadata:s:a:0 title=English"
        " -metadata:s:a:1 language=jpn -metadata:s:a:1 title=Japanese " +
        quote(path.string()) + " </dev/null";
    return std::system(cmd.c_str()) == 0 ? path : std::filesystem::path();
}

// mpv drawing into the window (x11 output) without sound; it quits by
// itself after three minutes so none outlives a crashed test.
std::filesystem::path windowed_mpv(const std::filesystem::path& folder) {
    auto watchdog = folder / "watchdog.lua";
    tavrin::test::write_file(watchdog, "mp.add_timeout(180, function() mp.command(\"quit\") end)\n");
    auto path = folder / "mpv-window";
    tavrin::test::write_file(path, "#!/bin/sh\nexec /usr/bin/mpv --vo=x11 --ao=null --script=" +
                                       quote(watchdog.string()) + " \"$@\"\n");
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
}

int free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// Clock text "m:ss" or "h:mm:ss" in seconds.
int clock_seconds(const std::string& text) {
    int total = 0;
    size_t start = 0;
    while (start <= text.size()) {
        size_t colon = text.find(':', start);
        total = total * 60 + std::atoi(text.substr(start, colon - start).c_str());
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    return total;
}

class PlayerPage : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::exists("/usr/bin/WebKitWebDriver")) GTEST_SKIP() << "WebKitWebDriver is not installed";
        std::string why;
        m_x = tavrin::test::XSession::start(&why);
        if (!m_x) GTEST_SKIP() << "no X server: " << why;
        tavrin::test::set_webkit_test_environment();
        auto runtime = m_sandbox.root() / "runtime";
        std::filesystem::create_directories(runtime);
        ::chmod(runtime.c_str(), 0700);
        m_sandbox.set_env("XDG_RUNTIME_DIR", runtime.string());

        // Two servers: the active one knows nothing of the show; the title
        // comes from the other, which must hear every report.
        auto clip = make_clip(m_sandbox.root(), "clip.mkv");
        ASSERT_FALSE(clip.empty());
        std::string bytes = tavrin::test::read_file(clip);
        m_source.add_item(items::series("show", "Show"));
        m_source.add_item(items::season("s1", "show", 1));
        for (int n : {1, 2}) {
            std::string id = "e" + std::to_string(n);
            m_source.add_item(items::episode(id, "show", "s1", 1, n));
            m_source.on("GET", "/Videos/" + id + "/stream", Reply::text(200, bytes, "video/x-matroska"));
        }
        Json settings = m_active.logged_in_settings("server-a");
        settings["servers"].push_back(m_source.profile("server-b", "line-b", "Source"));
        settings["mpvPath"] = windowed_mpv(m_sandbox.root()).string();
        std::filesystem::create_directories(m_sandbox.data_dir());
        tavrin::test::write_file(m_sandbox.settings_file(), settings.dump(2));

        m_port = free_port();
        m_driver = tavrin::test::spawn_tied({"WebKitWebDriver", "--port=" + std::to_string(m_port)});
        ASSERT_GT(m_driver, 0);
        m_http = std::make_unique<httplib::Client>("127.0.0.1", m_port);
        m_http->set_read_timeout(60, 0);
        auto deadline = std::chrono::steady_clock::now() + 15s;
        while (!m_http->Get("/status") && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
        Json capabilities = {{"capabilities",
                              {{"alwaysMatch",
                                {{"webkitgtk:browserOptions",
                                  {{"binary", kProgram.string()}, {"args", Json::array({"--velt-automation"})}}}}}}}};
        Json session = post("/session", capabilities);
        ASSERT_TRUE(session.contains("sessionId")) << session.dump();
        m_session = "/session/" + session["sessionId"].get<std::string>();
        ASSERT_TRUE(wait_for("return !!window.__VELT_INTERNALS__ && !!document.querySelector('#root > *')"));
    }

    void TearDown() override {
        if (!m_session.empty()) m_http->Delete(m_session.c_str());
        if (m_driver > 0) {
            ::kill(m_driver, SIGTERM);
            int status = 0;
            ::waitpid(m_driver, &status, 0);
        }
        // The player's mpv is the program's child; a window that never
        // closed leaves it to its watchdog.
    }

    Json post(const std::string& path, const Json& body) {
        auto reply = m_http->Post(path.c_str(), body.dump(), "application/json");
        if (!reply) return Json{{"error", "no reply"}};
        auto value = tavrin::parse_json(reply->body);
        if (!value || !value->contains("value")) return Json{{"error", reply->body}};
        return (*value)["value"];
    }
    Json get(const std::string& path) {
        auto reply = m_http->Get((m_session + path).c_str());
        if (!reply) return Json{{"error", "no reply"}};
        auto value = tavrin::parse_json(reply->body);
        return value && value->contains("value") ? (*value)["value"] : Json{{"error", reply->body}};
    }
    Json run(const std::string& script) { return post(m_session + "/execute/sync", {{"script", script}, {"args", Json::array()}}); }
    // A call through the current page's bridge; the answer, or {"e": text}.
    Json invoke(const std::string& command, const Json& payload) {
        return post(m_session + "/execute/async",
                    {{"script", "const done = arguments[arguments.length - 1]; window.__VELT_INTERNALS__.invoke(" +
                                    Json(command).dump() + ", {payload: " + payload.dump() +
                                    "}).then(v => done(v), e => done({e: String(e)}));"},
                     {"args", Json::array()}});
    }
    bool wait_for(const std::string& script, std::chrono::seconds limit = 20s) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (run(script) == Json(true)) return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }
    std::string element(const std::string& css) {
        Json found = post(m_session + "/element", {{"using", "css selector"}, {"value", css}});
        return found.contains(kElement) ? found[kElement].get<std::string>() : std::string();
    }
    // Moves the real pointer over the page, which wakes the controls, and
    // waits until they are shown.
    bool wake() {
        Json actions = {{"actions",
                         {{{"type", "pointer"},
                           {"id", "mouse"},
                           {"parameters", {{"pointerType", "mouse"}}},
                           {"actions",
                            {{{"type", "pointerMove"}, {"x", 640}, {"y", 300}, {"origin", "viewport"}},
                             {{"type", "pointerMove"}, {"x", 660}, {"y", 320}, {"origin", "viewport"}}}}}}}};
        post(m_session + "/actions", actions);
        return wait_for("return document.querySelector('.player-shell').classList.contains('is-awake')", 5s);
    }
    // Clicks an element with the controls awake.
    bool click(const std::string& css) {
        if (!wake()) return false;
        std::string id = element(css);
        if (id.empty()) return false;
        Json clicked = post(m_session + "/element/" + id + "/click", Json::object());
        return clicked.is_null();
    }
    std::string text(const std::string& css) {
        Json value = run("const e = document.querySelector(" + Json(css).dump() + "); return e ? e.textContent : null;");
        return value.is_string() ? value.get<std::string>() : std::string();
    }
    int shown_position() {
        std::string label = text(".time-label");
        return clock_seconds(label.substr(0, label.find(" /")));
    }

    // With TAVRIN_SCREENSHOT_DIR set, the whole screen (video and page
    // together, as the user sees them) as {name}.png there.
    void shoot(const std::string& name) {
        const char* folder = std::getenv("TAVRIN_SCREENSHOT_DIR");
        if (!folder || !*folder) return;
        wake();
        std::this_thread::sleep_for(600ms);
        std::string cmd = "DISPLAY=" + m_x->display() + " import -window root " +
                          quote(std::string(folder) + "/" + name + ".png");
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }

    std::vector<Json> reports(tavrin::test::FakeEmby& server, const std::string& path) {
        std::vector<Json> out;
        for (const auto& request : server.requests_to(path)) out.push_back(request.json());
        return out;
    }

    tavrin::test::Sandbox m_sandbox;
    std::unique_ptr<tavrin::test::XSession> m_x;
    tavrin::test::FakeEmby m_active;
    tavrin::test::FakeEmby m_source;
    pid_t m_driver = -1;
    int m_port = 0;
    std::unique_ptr<httplib::Client> m_http;
    std::string m_session;
};

}  // namespace

TEST_F(PlayerPage, PlaysSeeksPausesSwitchesAndClosesInItsOwnWindow) {
    // What the play action sends for a title of the second server (the
    // page's records carry their server).
    Json detail = invoke("get_emby_detail", {{"id", "e1"}, {"sourceServerId", "server-b"}});
    ASSERT_EQ(detail.value("ok", false), true) << detail.dump();
    Json media = detail["data"]["media"];
    media["sourceServerId"] = "server-b";
    // No episode list: the host fetches the season's episodes itself, and
    // those records carry no server.
    Json episodes = Json::array();
    Json opened = invoke("open_player_window", {{"media", media},
                                                 {"parentMedia", nullptr},
                                                 {"episodes", episodes},
                                                 {"mediaSourceId", media.value("mediaSourceId", "")},
                                                 {"resource", nullptr},
                                                 {"playerSettings", {{"skipMarkers", Json::object()}, {"showResourceTags", true}}}});
    ASSERT_EQ(opened.value("ok", false), true) << opened.dump();

    // The player window is the session's second window.
    std::string main_handle = get("/window").get<std::string>();
    std::string player_handle;
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (player_handle.empty() && std::chrono::steady_clock::now() < deadline) {
        for (const auto& handle : get("/window/handles"))
            if (handle != main_handle) player_handle = handle;
        if (player_handle.empty()) std::this_thread::sleep_for(100ms);
    }
    ASSERT_FALSE(player_handle.empty()) << "the player window never joined the session";
    ASSERT_TRUE(post(m_session + "/window", {{"handle", player_handle}}).is_null());
    ASSERT_TRUE(wait_for("return location.hash === '#/player' && !!document.querySelector('.player-shell.is-video-ready')", 30s));

    // The position advances.
    ASSERT_TRUE(wait_for("return /^0:0[2-9]/.test(document.querySelector('.time-label').textContent)", 20s))
        << text(".time-label");
    EXPECT_EQ(text(".time-label").substr(text(".time-label").find('/') + 2), "0:30");
    ASSERT_TRUE(wait_for("return document.body.innerText.length >= 0"));

    // Look at it: the overlay over the video, controls awake.
    shoot("player-window");

    // Seek: a click in the middle of the bar goes to half the title.
    ASSERT_TRUE(click(".player-progress"));
    ASSERT_TRUE(wait_for("return /^0:1[4-9]/.test(document.querySelector('.time-label').textContent)", 10s))
        << text(".time-label");

    // Pause: the position stands still.
    ASSERT_TRUE(click(".player-primary"));
    ASSERT_TRUE(wait_for("return document.querySelector('.player-shell').classList.contains('is-paused')", 10s));
    int paused_at = shown_position();
    std::this_thread::sleep_for(2500ms);
    EXPECT_EQ(shown_position(), paused_at);

    // Audio track: the second track of the clip.
    ASSERT_TRUE(click("button[title='音频']"));
    ASSERT_TRUE(wait_for("return [...document.querySelectorAll('.track-popover .track-option')].length === 2", 10s));
    shoot("player-audio-popover");
    ASSERT_TRUE(click(".track-popover .track-option:nth-child(2)"));
    ASSERT_TRUE(wait_for("return document.querySelector('.track-popover .track-option.is-active') && "
                         "document.querySelector('.track-popover .track-option.is-active').textContent.startsWith('Japanese')",
                         10s));
    Json aid = invoke("player_mpv_control", {{"action", "get"}, {"name", "aid"}});
    EXPECT_EQ(aid["data"], 2) << aid.dump();

    // Next episode: the stop report of the first carries where it stood.
    ASSERT_TRUE(click(".player-next"));
    ASSERT_TRUE(wait_for("return document.querySelector('.player-episode-line')?.textContent.startsWith('S1E2')", 20s))
        << text(".player-episode-line");
    ASSERT_TRUE(wait_for("return !document.querySelector('.player-shell').classList.contains('is-paused') && "
                         "/^0:0[2-9]/.test(document.querySelector('.time-label').textContent)",
                         20s))
        << text(".time-label");

    if (click(".drawer-handle-right")) shoot("player-episode-drawer");

    // Close: the window goes, the second episode's stop is reported.
    ASSERT_TRUE(click("button[title='Close']"));
    deadline = std::chrono::steady_clock::now() + 20s;
    while (get("/window/handles").size() > 1 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(100ms);
    EXPECT_EQ(get("/window/handles").size(), 1u);

    ASSERT_TRUE(m_source.wait_for_requests(1));
    deadline = std::chrono::steady_clock::now() + 10s;
    while (reports(m_source, "/Sessions/Playing/Stopped").size() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(100ms);
    auto starts = reports(m_source, "/Sessions/Playing");
    auto stops = reports(m_source, "/Sessions/Playing/Stopped");
    ASSERT_EQ(starts.size(), 2u);
    ASSERT_EQ(stops.size(), 2u);
    EXPECT_EQ(starts[0]["ItemId"], "e1");
    EXPECT_EQ(starts[1]["ItemId"], "e2");
    EXPECT_EQ(stops[0]["ItemId"], "e1");
    EXPECT_EQ(stops[1]["ItemId"], "e2");
    int64_t first_stop = stops[0]["PositionTicks"].get<int64_t>();
    EXPECT_GE(first_stop, int64_t{paused_at} * 10'000'000 - 20'000'000) << stops[0].dump();
    EXPECT_LE(first_stop, int64_t{paused_at + 2} * 10'000'000) << stops[0].dump();
    EXPECT_TRUE(stops[0]["IsPaused"].get<bool>());
    int64_t second_stop = stops[1]["PositionTicks"].get<int64_t>();
    EXPECT_GE(second_stop, 20'000'000) << stops[1].dump();
    EXPECT_LE(second_stop, 200'000'000) << stops[1].dump();
    // The active server never heard of the title.
    EXPECT_TRUE(m_active.requests_to("/Sessions/Playing").empty());
    EXPECT_TRUE(m_active.requests_to("/Sessions/Playing/Stopped").empty());
}
