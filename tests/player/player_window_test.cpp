// The real program under Xvfb and openbox: the player window opened from
// the main window's page, mpv drawing into its video surface beneath the
// transparent page, the window buttons' states as the window manager sees
// them, and the window manager's close ending the session.
//
// The program is driven through WebKitWebDriver (its main window's page
// bridge); the player window is looked at with Xlib.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <set>
#include <thread>

#include <httplib.h>

#include "core/json_util.h"
#include "core/settings_store.h"
#include "player_fixture.h"
#include "support/fake_emby.h"
#include "support/gui_skip.h"
#include "support/process.h"
#include "support/sandbox.h"
#include "x_session.h"

// After the program's headers: Xlib's macros would clash with them.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>

namespace tavrin {
namespace {

using namespace std::chrono_literals;
namespace items = test::emby_items;

const std::filesystem::path kBin = TAVRIN_BIN_DIR;

// Windows come and go while the tree is walked; a vanished one is no error.
int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

// The client windows (those the window manager manages) under root.
void client_windows(Display* x, ::Window window, Atom wm_state, std::vector<::Window>& out) {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(x, window, wm_state, 0, 0, False, AnyPropertyType, &type, &format, &count, &after, &data) ==
            Success &&
        type != 0)
        out.push_back(window);
    if (data) XFree(data);
    ::Window root, parent, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(x, window, &root, &parent, &children, &n)) return;
    for (unsigned int i = 0; i < n; ++i) client_windows(x, children[i], wm_state, out);
    if (children) XFree(children);
}

class PlayerWindow : public ::testing::Test {
protected:
    // What the settings name as mpv before the program starts; empty for
    // none.
    virtual std::filesystem::path mpv_program() { return test::mpv_wrapper("mpv-x11", "--vo=x11 --ao=null"); }

    void SetUp() override {
        if (!std::filesystem::exists("/usr/bin/WebKitWebDriver")) TAVRIN_GUI_SKIP("WebKitWebDriver is not installed");
        std::string why;
        m_x = test::XSession::start(&why);
        if (!m_x) TAVRIN_GUI_SKIP("no X server: " + why);
        test::set_webkit_test_environment();
        auto runtime = m_sandbox.root() / "runtime";
        std::filesystem::create_directories(runtime);
        ::chmod(runtime.c_str(), 0700);
        m_sandbox.set_env("XDG_RUNTIME_DIR", runtime.string());

        // A solid green clip, so that any frame of it is the colour looked for.
        m_clip = test::scratch_dir() / "green.mkv";
        std::string cmd =
            "ffmpeg -loglevel error -y -f lavfi -i color=c=0x00FF00:s=320x240:r=10:d=20 -c:v libx264 "
            "-preset ultrafast -pix_fmt yuv420p '" +
            m_clip.string() + "' </dev/null";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        m_emby.add_item(items::movie("m1", "Green"));
        m_emby.on("GET", "/Videos/m1/stream", test::Reply::text(200, test::read_file(m_clip), "video/x-matroska"));
        Json settings = m_emby.logged_in_settings();
        if (auto mpv = mpv_program(); !mpv.empty()) settings["mpvPath"] = mpv.string();
        ASSERT_TRUE(write_config(settings).ok());

        m_display = XOpenDisplay(m_x->display().c_str());
        ASSERT_NE(m_display, nullptr);
        XSetErrorHandler(ignore_x_errors);
        start_driver();
    }

    void TearDown() override {
        if (m_http && !m_session.empty()) {
            // mpv outlives the program by design; end it with the session.
            invoke("player_window_control", {{"payload", "close"}});
            m_http->Delete(m_session.c_str());
        }
        test::end_process(m_driver, 5s);
        if (m_display) XCloseDisplay(m_display);
    }

    void start_driver() {
        std::string driver_why;
        auto spawned = test::spawn_webdriver(&driver_why);
        ASSERT_GT(spawned.pid, 0) << driver_why;
        m_driver = spawned.pid;
        m_http = std::make_unique<httplib::Client>("127.0.0.1", spawned.port);
        m_http->set_read_timeout(60, 0);
        ASSERT_TRUE(test::eventually([&] { return static_cast<bool>(m_http->Get("/status")); }));
        Json capabilities = {{"capabilities",
                              {{"alwaysMatch",
                                {{"webkitgtk:browserOptions",
                                  {{"binary", (kBin / "tavrin-automation").string()},
                                   {"args", Json::array({"--velt-automation"})}}}}}}}};
        Json session = post("/session", capabilities);
        ASSERT_TRUE(session.contains("sessionId")) << session.dump();
        m_session = "/session/" + session["sessionId"].get<std::string>();
        ASSERT_TRUE(test::eventually([&] { return run("return !!window.__VELT_INTERNALS__") == Json(true); }));
        // The main window may carry the same title; it is not the player.
        m_main_client = player_client();
    }

    Json post(const std::string& path, const Json& body) {
        auto reply = m_http->Post(path.c_str(), body.dump(), "application/json");
        if (!reply) return Json{{"error", "no reply"}};
        auto value = parse_json(reply->body);
        if (!value || !value->contains("value")) return Json{{"error", reply->body}};
        return (*value)["value"];
    }

    Json run(const std::string& script) {
        return post(m_session + "/execute/sync", {{"script", script}, {"args", Json::array()}});
    }

    // A command through the main window's page bridge; its answer.
    Json invoke(const std::string& command, const Json& args = nullptr) {
        std::string call = "window.__VELT_INTERNALS__.invoke(" + Json(command).dump() +
                           (args.is_null() ? std::string() : ", " + args.dump()) + ")";
        Json r =
            post(m_session + "/execute/async", {{"script", "const done = arguments[arguments.length - 1]; " + call +
                                                               ".then(v => done({v}), e => done({e: String(e)}));"},
                                                {"args", Json::array()}});
        return r.contains("v") ? r["v"] : r;
    }

    Json mpv_get(const std::string& name) {
        return invoke("player_mpv_control", {{"payload", {{"action", "get"}, {"name", name}}}})["data"];
    }

    // The player's top-level client window (title "Tavrin", 1280 x 720 when
    // opened), or 0.
    ::Window player_client() {
        Atom wm_state = XInternAtom(m_display, "WM_STATE", False);
        std::vector<::Window> clients;
        client_windows(m_display, DefaultRootWindow(m_display), wm_state, clients);
        for (::Window w : clients) {
            if (w == m_main_client) continue;
            char* name = nullptr;
            bool tavrin = XFetchName(m_display, w, &name) && name && std::string(name) == "Tavrin";
            if (name) XFree(name);
            if (tavrin) return w;
        }
        return 0;
    }

    std::set<std::string> net_wm_state(::Window w) {
        std::set<std::string> out;
        Atom type;
        int format;
        unsigned long count, after;
        unsigned char* data = nullptr;
        Atom prop = XInternAtom(m_display, "_NET_WM_STATE", False);
        if (XGetWindowProperty(m_display, w, prop, 0, 64, False, XA_ATOM, &type, &format, &count, &after, &data) ==
                Success &&
            data) {
            auto* atoms = reinterpret_cast<Atom*>(data);
            for (unsigned long i = 0; i < count; ++i) {
                char* name = XGetAtomName(m_display, atoms[i]);
                out.insert(name);
                XFree(name);
            }
            XFree(data);
        }
        return out;
    }

    bool state_is(::Window w, const std::string& atom, bool expected) {
        return test::eventually([&] { return net_wm_state(w).count(atom) == (expected ? 1u : 0u); }, 10s);
    }

    bool is_ancestor(::Window ancestor, ::Window w) {
        while (w) {
            if (w == ancestor) return true;
            ::Window root, parent, *children = nullptr;
            unsigned int n = 0;
            if (!XQueryTree(m_display, w, &root, &parent, &children, &n)) return false;
            if (children) XFree(children);
            if (parent == root) return parent == ancestor;
            w = parent;
        }
        return false;
    }

    // The on-screen colour at a point of a window (from the root window, as
    // a screenshot sees it).
    unsigned long screen_pixel(::Window w, int x, int y) {
        int rx = 0, ry = 0;
        ::Window child;
        XTranslateCoordinates(m_display, w, DefaultRootWindow(m_display), x, y, &rx, &ry, &child);
        XImage* image = XGetImage(m_display, DefaultRootWindow(m_display), rx, ry, 1, 1, AllPlanes, ZPixmap);
        if (!image) return 0;
        unsigned long pixel = XGetPixel(image, 0, 0) & 0xffffff;
        XDestroyImage(image);
        return pixel;
    }

    // The colour at the middle of what a redirected window holds off-screen.
    unsigned long surface_pixel(::Window w) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(m_display, w, &attributes)) return 0;
        Pixmap pixmap = XCompositeNameWindowPixmap(m_display, w);
        XImage* image =
            XGetImage(m_display, pixmap, attributes.width / 2, attributes.height / 2, 1, 1, AllPlanes, ZPixmap);
        unsigned long pixel = image ? XGetPixel(image, 0, 0) & 0xffffff : 0;
        if (image) XDestroyImage(image);
        XFreePixmap(m_display, pixmap);
        return pixel;
    }

    static bool greenish(unsigned long pixel) {
        int r = (pixel >> 16) & 0xff, g = (pixel >> 8) & 0xff, b = pixel & 0xff;
        return g > 200 && r < 60 && b < 60;
    }

    void screenshot(const std::string& name) {
        auto shots = kBin.parent_path() / "test-screenshots";
        std::filesystem::create_directories(shots);
        pid_t import = test::spawn_tied({"import", "-window", "root", (shots / name).string()});
        if (import > 0) ::waitpid(import, nullptr, 0);
    }

    Json open_player() {
        return invoke(
            "open_player_window",
            {{"payload",
              {{"media", {{"id", "m1"}, {"title", "Green"}}}, {"playerSettings", {{"playerEngine", "mpv"}}}}}});
    }

    test::Sandbox m_sandbox;
    std::unique_ptr<test::XSession> m_x;
    test::FakeEmby m_emby;
    std::filesystem::path m_clip;
    Display* m_display = nullptr;
    ::Window m_main_client = 0;
    pid_t m_driver = -1;
    std::unique_ptr<httplib::Client> m_http;
    std::string m_session;
};

TEST_F(PlayerWindow, MpvDrawsIntoTheVideoSurfaceBeneathThePage) {
    // Out of the way, so that the screen shows the player window.
    invoke("main_window_control", {{"payload", "minimize"}});
    ASSERT_EQ(open_player(), (Json{{"ok", true}, {"message", "Player opened."}, {"data", nullptr}}));
    ::Window client = 0;
    ASSERT_TRUE(test::eventually([&] { return (client = player_client()) != 0; }));
    XWindowAttributes attributes;
    ASSERT_TRUE(XGetWindowAttributes(m_display, client, &attributes));
    EXPECT_EQ(attributes.width, 1280);
    EXPECT_EQ(attributes.height, 720);

    // mpv was handed the video surface: a window inside the player window.
    Json wid;
    ASSERT_TRUE(test::eventually([&] { return (wid = mpv_get("wid")).is_number_integer(); })) << dump_json(wid);
    auto surface = static_cast<::Window>(wid.get<int64_t>());
    EXPECT_NE(surface, client);
    EXPECT_TRUE(is_ancestor(client, surface));

    // mpv's frames land in the surface, which is kept off-screen...
    EXPECT_TRUE(test::eventually([&] { return greenish(surface_pixel(surface)); }, 20s))
        << std::hex << surface_pixel(surface);

    // ...and the window shows them where the page is transparent.
    bool shown = test::eventually([&] { return greenish(screen_pixel(client, 640, 400)); }, 10s);
    screenshot("player-window.png");
    EXPECT_TRUE(shown) << std::hex << screen_pixel(client, 640, 400);
}

// mpv as a new user's program starts it: no mpvPath in the settings, so
// the program runs the mpv it finds on PATH with its own command line and
// nothing before it. This display has no GL driver but a software renderer,
// which mpv's GPU output refuses; left to its own order mpv would go on to
// an output that ignores the window handed to it (sdl opens a window of its
// own). It must draw into the player window's surface.
class OwnMpvStart : public PlayerWindow {
protected:
    std::filesystem::path mpv_program() override { return {}; }

    // The windows of mpv's own that the window manager manages: mpv's
    // class, under the title it was given, or "MPV" before it has one.
    std::vector<std::string> mpv_own_windows() {
        Atom wm_state = XInternAtom(m_display, "WM_STATE", False);
        std::vector<::Window> clients;
        client_windows(m_display, DefaultRootWindow(m_display), wm_state, clients);
        std::vector<std::string> found;
        for (::Window w : clients) {
            char* name = nullptr;
            std::string title = XFetchName(m_display, w, &name) && name ? name : "";
            if (name) XFree(name);
            XClassHint hint{};
            std::string instance;
            if (XGetClassHint(m_display, w, &hint)) {
                instance = hint.res_name ? hint.res_name : "";
                if (hint.res_name) XFree(hint.res_name);
                if (hint.res_class) XFree(hint.res_class);
            }
            if (instance == "mpv" || title == "MPV") found.push_back("\"" + title + "\" (" + instance + ")");
        }
        return found;
    }
};

TEST_F(OwnMpvStart, DrawsIntoThePlayerWindow) {
    invoke("main_window_control", {{"payload", "minimize"}});
    ASSERT_EQ(open_player()["ok"], true);
    ::Window client = 0;
    ASSERT_TRUE(test::eventually([&] { return (client = player_client()) != 0; }));
    // The output mpv chose, once it has one: only these draw into the
    // window given by --wid.
    Json vo;
    ASSERT_TRUE(test::eventually([&] { return (vo = mpv_get("current-vo")).is_string(); }, 60s)) << dump_json(vo);
    EXPECT_TRUE(vo == "gpu" || vo == "xv" || vo == "x11") << "mpv draws with " << dump_json(vo);
    Json wid = mpv_get("wid");
    ASSERT_TRUE(wid.is_number_integer()) << dump_json(wid);
    auto surface = static_cast<::Window>(wid.get<int64_t>());
    EXPECT_TRUE(is_ancestor(client, surface));

    // What the user sees: the clip's green in the surface and on screen,
    // and no window of mpv's own beside the player's, looked for all along
    // (mpv quits, and its window goes, when the clip ends).
    std::set<std::string> own;
    auto look_for_own = [&] {
        for (auto& w : mpv_own_windows()) own.insert(w);
    };
    EXPECT_TRUE(test::eventually(
        [&] {
            look_for_own();
            return greenish(surface_pixel(surface));
        },
        30s))
        << "mpv drew with " << dump_json(vo) << "; surface pixel " << std::hex << surface_pixel(surface);
    bool shown = test::eventually([&] { return greenish(screen_pixel(client, 640, 400)); }, 10s);
    screenshot("player-window-own-mpv.png");
    EXPECT_TRUE(shown) << std::hex << screen_pixel(client, 640, 400);
    look_for_own();
    EXPECT_TRUE(own.empty()) << "mpv opened a window of its own: " << testing::PrintToString(own);
}

TEST_F(PlayerWindow, WindowButtonsActOnTheRealWindow) {
    ASSERT_EQ(open_player()["ok"], true);
    ::Window client = 0;
    ASSERT_TRUE(test::eventually([&] { return (client = player_client()) != 0; }));
    auto control = [&](const char* action) {
        EXPECT_EQ(invoke("player_window_control", {{"payload", {{"action", action}}}})["message"],
                  "Window command handled.");
    };
    control("pin");
    EXPECT_TRUE(state_is(client, "_NET_WM_STATE_ABOVE", true));
    control("pin");
    EXPECT_TRUE(state_is(client, "_NET_WM_STATE_ABOVE", false));

    control("maximize");
    EXPECT_TRUE(state_is(client, "_NET_WM_STATE_MAXIMIZED_HORZ", true));
    // Full screen from maximised restores first; leaving it does not
    // maximise again.
    control("fullscreen");
    EXPECT_TRUE(state_is(client, "_NET_WM_STATE_FULLSCREEN", true));
    EXPECT_TRUE(state_is(client, "_NET_WM_STATE_MAXIMIZED_HORZ", false));
    control("fullscreen");
    EXPECT_TRUE(state_is(client, "_NET_WM_STATE_FULLSCREEN", false));
    EXPECT_TRUE(state_is(client, "_NET_WM_STATE_MAXIMIZED_HORZ", false));
    control("fullscreen");
    EXPECT_TRUE(state_is(client, "_NET_WM_STATE_FULLSCREEN", true));
    control("exitFullscreen");
    EXPECT_TRUE(state_is(client, "_NET_WM_STATE_FULLSCREEN", false));

    control("minimize");
    EXPECT_TRUE(state_is(client, "_NET_WM_STATE_HIDDEN", true));
    // Opening again brings the same window back.
    ASSERT_EQ(open_player()["ok"], true);
    EXPECT_TRUE(state_is(client, "_NET_WM_STATE_HIDDEN", false));
    EXPECT_EQ(player_client(), client);
}

TEST_F(PlayerWindow, WindowManagerCloseEndsTheSession) {
    ASSERT_EQ(open_player()["ok"], true);
    ::Window client = 0;
    ASSERT_TRUE(test::eventually([&] { return (client = player_client()) != 0; }));
    ASSERT_TRUE(test::eventually([&] { return mpv_get("wid").is_number_integer(); }));

    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = client;
    event.xclient.message_type = XInternAtom(m_display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(m_display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(m_display, client, False, NoEventMask, &event);
    XFlush(m_display);

    EXPECT_TRUE(test::eventually([&] { return player_client() == 0; }));
    EXPECT_TRUE(test::eventually([&] {
        return invoke("player_mpv_control", {{"payload", {{"action", "state"}}}})["message"] == "mpv IPC is not ready.";
    }));
    EXPECT_EQ(invoke("player_get_payload"), nullptr);
}

std::string comm_of(pid_t pid) {
    std::string name = test::read_file("/proc/" + std::to_string(pid) + "/comm");
    if (!name.empty() && name.back() == '\n') name.pop_back();
    return name;
}

// mpv in the player window goes with the program even once it plays: its
// window is gone with the program.
TEST_F(PlayerWindow, AnEmbeddedMpvEndsWithTheProgramOnceItPlays) {
    ASSERT_EQ(open_player()["ok"], true);
    Json duration;
    ASSERT_TRUE(test::eventually([&] { return (duration = mpv_get("duration")).is_number(); }, 30s))
        << dump_json(duration);
    ASSERT_TRUE(mpv_get("wid").is_number_integer());
    pid_t program = 0, mpv = 0;
    for (pid_t p : test::live_children(m_driver))
        if (comm_of(p).rfind("tavrin", 0) == 0) program = p;
    ASSERT_GT(program, 0);
    for (pid_t p : test::live_children(program))
        if (comm_of(p) == "mpv") mpv = p;
    ASSERT_GT(mpv, 0);

    ::kill(program, SIGKILL);
    m_session.clear();  // the session went with the program
    EXPECT_TRUE(test::eventually([&] { return !test::process_alive(mpv); }, 10s))
        << "mpv " << mpv << " outlived the program";
    if (test::process_alive(mpv)) ::kill(mpv, SIGKILL);
}

}  // namespace
}  // namespace tavrin
