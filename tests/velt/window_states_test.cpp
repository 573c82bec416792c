// Window operations of the shell against a real window manager: states the
// window manager reports, and its close request reaching the program's hook.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

#include "support/gui_skip.h"
#include "support/sandbox.h"
#include "velt/shell.h"
#include "x_session.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <brotli/encode.h>

using namespace tavrin;
using namespace std::chrono_literals;

namespace {

// Polls a query until it answers expected (or time runs out).
bool becomes(const std::function<Result<bool>()>& query, bool expected) {
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
        auto value = query();
        if (value && *value == expected) return true;
        std::this_thread::sleep_for(30ms);
    }
    return false;
}

bool wait_until(const std::function<bool()>& done, std::chrono::seconds limit = 10s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// Whether the window manager manages window: it lists it among its clients
// on the root window. *seen gets the list as it stood.
bool managed(Display* x, ::Window window, std::string* seen) {
    Atom list = XInternAtom(x, "_NET_CLIENT_LIST", False);
    Atom type;
    int format;
    unsigned long count = 0, after;
    unsigned char* data = nullptr;
    bool found = false;
    seen->clear();
    if (XGetWindowProperty(x, DefaultRootWindow(x), list, 0, 1024, False, XA_WINDOW, &type, &format, &count, &after,
                           &data) == Success &&
        data && format == 32) {
        auto* ids = reinterpret_cast<unsigned long*>(data);
        for (unsigned long i = 0; i < count; ++i) {
            found = found || ids[i] == window;
            *seen += (seen->empty() ? "" : " ") + std::to_string(ids[i]);
        }
    }
    if (data) XFree(data);
    if (seen->empty()) *seen = "(empty)";
    *seen += "; the window is " + std::to_string(window);
    return found;
}

// Runs body on a worker of a shell in a child process of its own (a shell
// runs once per process) and returns the text body answered.
std::string run_isolated(const std::function<std::string(velt::Shell&)>& body,
                         const std::string& page = "<!doctype html><html><body style='margin:0'></body></html>",
                         velt::InvokeHandler calls = nullptr) {
    return test::output_of_child([&] {
        size_t size = BrotliEncoderMaxCompressedSize(page.size()) + 16;
        std::string packed(size, '\0');
        BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, page.size(),
                              reinterpret_cast<const uint8_t*>(page.data()), &size,
                              reinterpret_cast<uint8_t*>(packed.data()));
        context::AssetEntry entries[] = {
            {"/index.html", reinterpret_cast<const uint8_t*>(packed.data()), size, page.size()}};
        auto made = context::make_context(context::AssetTable(entries));
        std::string answer = "no context";
        if (made) {
            context::AppContext app_context = std::move(made).value();
            app_context.windows.clear();
            std::thread worker;
            velt::Builder builder;
            if (calls) builder.invoke_handler(std::move(calls));
            builder.setup([&](velt::Shell& shell) -> Result<void> {
                worker = std::thread([&] { answer = body(shell); });
                return {};
            });
            auto ran = builder.run(std::move(app_context), {"window-states-test"});
            if (worker.joinable()) worker.join();
            if (!ran) answer = "run failed: " + ran.error().message();
        }
        return answer;
    });
}

WindowSpec player_spec() {
    WindowSpec spec;
    spec.label = "player";
    spec.url = "index.html#/player";
    spec.title = "Tavrin";
    spec.width = 800;
    spec.height = 450;
    spec.min_width = 400;
    spec.min_height = 300;
    return spec;
}

struct WindowStates : ::testing::Test {
    std::unique_ptr<test::XSession> session;
    std::unique_ptr<test::Sandbox> sandbox;
    void SetUp() override {
        std::string why;
        session = test::XSession::start(&why);
        if (!session) TAVRIN_GUI_SKIP("no X server: " + why);
        test::set_webkit_test_environment();
        sandbox = std::make_unique<test::Sandbox>();
    }
};

}  // namespace

TEST_F(WindowStates, ReportTheWindowManagersState) {
    std::string answer = run_isolated([](velt::Shell& shell) -> std::string {
        auto created = shell.create_window(player_spec());
        if (!created) return "create failed: " + created.error().message();
        auto window = *created;
        std::string failures;
        auto check = [&](bool ok, const char* what) {
            if (!ok) failures += std::string(what) + "; ";
        };
        check(shell.get_window("player") == window, "lookup by label");
        check(shell.get_window("main") == nullptr, "no main window");
        check(!shell.create_window(player_spec()).ok(), "a second window with the same label is refused");

        check(becomes([&] { return window->is_always_on_top(); }, false), "not on top at first");
        (void)window->set_always_on_top(true);
        check(becomes([&] { return window->is_always_on_top(); }, true), "on top");
        (void)window->set_always_on_top(false);
        check(becomes([&] { return window->is_always_on_top(); }, false), "on top again off");

        (void)window->maximize();
        check(becomes([&] { return window->is_maximized(); }, true), "maximised");
        (void)window->unmaximize();
        check(becomes([&] { return window->is_maximized(); }, false), "restored");

        (void)window->set_fullscreen(true);
        check(becomes([&] { return window->is_fullscreen(); }, true), "full screen");
        (void)window->set_fullscreen(false);
        check(becomes([&] { return window->is_fullscreen(); }, false), "full screen left");

        auto handle = window->native_handle();
        check(handle && handle->has_value(), "native handle");
        (void)window->destroy();
        check(!window->is_maximized().ok(), "a destroyed window answers errors");
        check(shell.get_window("player") == nullptr, "a destroyed window is forgotten");
        return failures.empty() ? "ok" : failures;
    });
    EXPECT_EQ(answer, "ok");
}

TEST_F(WindowStates, WindowManagerCloseGoesToTheProgramsHook) {
    std::string answer = run_isolated([](velt::Shell& shell) -> std::string {
        auto created = shell.create_window(player_spec());
        if (!created) return "create failed: " + created.error().message();
        auto window = *created;
        std::atomic<int> asked{0};
        window->on_close_requested([&asked] { ++asked; });
        auto id = window->native_handle();
        if (!id || !id->has_value()) return "no native handle";

        // What a title bar's close button does: ask the window manager. It
        // answers only for a window it manages, and on a busy machine it can
        // take the window's map well after the shell has made it.
        Display* x = XOpenDisplay(nullptr);
        if (!x) return "no display";
        std::string clients;
        if (!wait_until([&] { return managed(x, static_cast<::Window>(**id), &clients); }, 30s)) {
            XCloseDisplay(x);
            (void)window->destroy();
            return "the window manager did not take the window; its client list: " + clients;
        }
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = static_cast<::Window>(**id);
        event.xclient.message_type = XInternAtom(x, "_NET_CLOSE_WINDOW", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = CurrentTime;
        event.xclient.data.l[1] = 2;  // a pager or task bar
        XSendEvent(x, DefaultRootWindow(x), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
        XFlush(x);
        XCloseDisplay(x);

        std::string failures;
        wait_until([&] { return asked > 0; });
        if (asked != 1)
            failures += "the window manager's close called the hook " + std::to_string(asked.load()) + " times; ";
        // The hook decides: the shell left the window open.
        if (!shell.get_window("player")) failures += "the shell closed the window itself; ";
        int before = asked;
        (void)window->request_close();
        wait_until([&] { return asked > before; });
        if (asked != before + 1)
            failures += "request_close called the hook " + std::to_string(asked - before) + " times; ";
        (void)window->destroy();
        return failures.empty() ? "ok" : failures;
    });
    EXPECT_EQ(answer, "ok");
}

namespace {

struct Point {
    int x = 0;
    int y = 0;
};

Point root_position(Display* x, ::Window window) {
    Point p;
    ::Window child;
    XTranslateCoordinates(x, window, DefaultRootWindow(x), 0, 0, &p.x, &p.y, &child);
    return p;
}

// A round trip through the window manager: the shell asks for a state
// change and it is awaited, so every request the shell sent it before (a
// move among them) has been taken by then.
bool window_manager_caught_up(tavrin::Window& window) {
    auto on_top = window.is_always_on_top();
    if (!on_top) return false;
    (void)window.set_always_on_top(!*on_top);
    return becomes([&] { return window.is_always_on_top(); }, !*on_top);
}

// Calls of the test page: "ready" once it has loaded, "pressed" after each
// primary press. The page sends "pressed" from a listener that runs after
// the shell's own, so when it arrives the shell has already taken the
// press's drag request, if there was one.
struct PageCalls {
    std::atomic<int> ready{0};
    std::atomic<int> pressed{0};
    velt::InvokeHandler handler() {
        return [this](std::string command, std::optional<Json>, std::function<void(CallOutcome)> resolve) {
            if (command == "ready") ++ready;
            if (command == "pressed") ++pressed;
            resolve(CallOutcome::resolve(nullptr));
        };
    }
};

std::string text_of(Point p) { return "(" + std::to_string(p.x) + "," + std::to_string(p.y) + ")"; }

// A real press of the primary button at from, as a person would, held until
// the page has answered it.
bool press(Display* x, PageCalls& calls, Point from) {
    int before = calls.pressed;
    XTestFakeMotionEvent(x, -1, from.x, from.y, CurrentTime);
    XTestFakeButtonEvent(x, 1, True, CurrentTime);
    XSync(x, False);
    return wait_until([&] { return calls.pressed > before; }, 30s);
}

// The pointer moved from the press at from to to, in steps.
void move_pointer(Display* x, Point from, Point to) {
    for (int step = 1; step <= 10; ++step) {
        XTestFakeMotionEvent(x, -1, from.x + (to.x - from.x) * step / 10, from.y + (to.y - from.y) * step / 10,
                             CurrentTime);
        XSync(x, False);
    }
}

void release(Display* x) {
    XTestFakeButtonEvent(x, 1, False, CurrentTime);
    XSync(x, False);
}

}  // namespace

TEST_F(WindowStates, DragRegionMovesTheWindowAndButtonsDoNot) {
    const std::string page =
        "<!doctype html><html><body style='margin:0'>"
        "<div data-velt-drag-region style='position:absolute;left:0;top:0;right:0;height:80px'>"
        "<button style='position:absolute;right:0;top:0;width:200px;height:80px'>x</button></div>"
        "<script>"
        "const call = (name) => window.__VELT_INTERNALS__.invoke(name);"
        "window.addEventListener('load', () => call('ready'));"
        "window.addEventListener('mousedown', (e) => { if (e.button === 0) call('pressed'); });"
        "</script></body></html>";
    auto calls = std::make_shared<PageCalls>();
    std::string answer = run_isolated(
        [calls](velt::Shell& shell) -> std::string {
            auto created = shell.create_window(player_spec());
            if (!created) return "create failed: " + created.error().message();
            auto window = *created;
            auto id = window->native_handle();
            if (!id || !id->has_value()) return "no native handle";
            Display* x = XOpenDisplay(nullptr);
            int event_base, error_base, major, minor;
            if (!XTestQueryExtension(x, &event_base, &error_base, &major, &minor)) {
                XCloseDisplay(x);
                (void)window->destroy();
                return "skip: no XTest";
            }
            auto xid = static_cast<::Window>(**id);
            std::string failures;
            // A first page load starts WebKit's processes: slow on a busy
            // machine.
            if (!wait_until([&] { return calls->ready > 0; }, 60s)) failures += "the page did not load; ";
            if (!window_manager_caught_up(*window)) failures += "the window manager took no state change; ";

            // The window follows the pointer once the window manager has
            // taken the move the press asked for.
            Point origin = root_position(x, xid), to = {origin.x + 250, origin.y + 140}, now = origin;
            if (!press(x, *calls, {origin.x + 100, origin.y + 40})) failures += "the page did not answer the press; ";
            move_pointer(x, {origin.x + 100, origin.y + 40}, to);
            auto deadline = std::chrono::steady_clock::now() + 10s;
            for (int nudge = 1; now.x - origin.x < 100 || now.y - origin.y < 60; nudge ^= 1) {
                if (std::chrono::steady_clock::now() > deadline) break;
                // Moved again (a pixel to and fro) in case the move began
                // after the last motion.
                XTestFakeMotionEvent(x, -1, to.x + nudge, to.y, CurrentTime);
                XSync(x, False);
                now = root_position(x, xid);
                if (now.x - origin.x < 100 || now.y - origin.y < 60) std::this_thread::sleep_for(20ms);
            }
            release(x);
            if (now.x - origin.x < 100 || now.y - origin.y < 60)
                failures +=
                    "the drag region did not move the window: " + text_of(origin) + " to " + text_of(now) + "; ";

            // The button inside the region is no handle: once the page has
            // answered the press and the window manager has caught up with
            // the shell, a move it had been asked for would be under way.
            if (!window_manager_caught_up(*window)) failures += "the window manager took no state change; ";
            Point before = root_position(x, xid);
            if (!press(x, *calls, {before.x + 700, before.y + 40}))
                failures += "the page did not answer the press on the button; ";
            if (!window_manager_caught_up(*window)) failures += "the window manager took no state change; ";
            move_pointer(x, {before.x + 700, before.y + 40}, {before.x + 500, before.y + 240});
            release(x);
            // And has taken the pointer's moves (they reached it before the
            // shell's next request).
            if (!window_manager_caught_up(*window)) failures += "the window manager took no state change; ";
            Point after = root_position(x, xid);
            if (after.x != before.x || after.y != before.y)
                failures += "a press on a button moved the window: " + text_of(before) + " to " + text_of(after) + "; ";
            XCloseDisplay(x);
            (void)window->destroy();
            return failures.empty() ? "ok" : failures;
        },
        page, calls->handler());
    if (answer.rfind("skip:", 0) == 0) TAVRIN_GUI_SKIP(answer);
    EXPECT_EQ(answer, "ok");
}
