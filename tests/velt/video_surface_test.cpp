// A real window under Xvfb: what an outside renderer draws into the video
// surface shows through the transparent page above it.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <thread>

#include "platform/environment.h"
#include "support/gui_skip.h"
#include "support/sandbox.h"
#include "velt/shell.h"
#include "x_session.h"

// After the program's headers: Xlib's macros (None, Status) would clash.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <brotli/encode.h>

using namespace tavrin;

namespace {

// Owns the compressed bytes that an asset entry points to, so it has to outlive the table built
// from it. size is the length before compression.
struct PackedAsset {
    std::string path;
    std::string packed;
    size_t size;
};

PackedAsset pack(std::string path, const std::string& text) {
    // Goes in as the room available and comes back as the number of bytes written, which is why
    // out is cut to it afterwards.
    size_t size = BrotliEncoderMaxCompressedSize(text.size()) + 16;
    std::string out(size, '\0');
    BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                          reinterpret_cast<const uint8_t*>(text.data()), &size, reinterpret_cast<uint8_t*>(out.data()));
    out.resize(size);
    return {std::move(path), std::move(out), text.size()};
}

// The colour of the pixel at the middle of a window, as seen on screen.
std::optional<unsigned long> centre_pixel(Display* x, ::Window window) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(x, window, &attributes)) return std::nullopt;
    XImage* image = XGetImage(x, window, attributes.width / 2, attributes.height / 2, 1, 1, AllPlanes, ZPixmap);
    if (!image) return std::nullopt;
    // Keeps the low 24 bits, eight each for red, green and blue, and drops whatever a deeper
    // visual has above them.
    unsigned long pixel = XGetPixel(image, 0, 0) & 0xffffff;
    XDestroyImage(image);
    return pixel;
}

// Video output converts colours: near enough to pure red counts.
bool is_red(unsigned long pixel) {
    // For example 0xfe0000 passes, while 0xd00000 fails because its red part is below 0xe0.
    return ((pixel >> 16) & 0xff) >= 0xe0 && ((pixel >> 8) & 0xff) <= 0x20 && (pixel & 0xff) <= 0x20;
}

// Opens a transparent player-like window with a video surface, hands its
// X11 id to draw (on a worker), and returns the centre colour of the window
// once it shows red, or the last colour seen.
struct SurfaceRun {
    bool had_handle = false;
    // The last colour read, red or not, so a failure can print it. It stays 0 when no pixel could
    // be read.
    unsigned long seen = 0;
    bool ran = false;
    std::string error;
};

// Runs the shell on the calling thread while a worker creates the window, starts the renderer and
// watches the screen. Both callbacks are called on that worker, and only if the window has a
// native handle.
SurfaceRun run_surface_here(const std::function<void(unsigned long child)>& start_drawing,
                            const std::function<void()>& stop_drawing) {
    SurfaceRun result;
    PackedAsset page =
        pack("/index.html", "<!doctype html><html><body style='margin:0;background:transparent'></body></html>");
    // The entry holds plain pointers into page, which therefore stays a local of this function
    // until the run is over.
    context::AssetEntry entries[] = {
        {page.path, reinterpret_cast<const uint8_t*>(page.packed.data()), page.packed.size(), page.size}};
    auto made = context::make_context(context::AssetTable(entries));
    if (!made) {
        result.error = made.error().message();
        return result;
    }
    context::AppContext app_context = std::move(made).value();
    // No window from the context is opened, so the player window made by the worker is the only
    // one asked for.
    app_context.windows.clear();

    // Lives outside the setup callback, which returns as soon as the thread is started. It can
    // then be joined once run has come back.
    std::thread worker;
    velt::Builder builder;
    builder.setup([&](velt::Shell& shell) -> Result<void> {
        worker = std::thread([&] {
            WindowSpec spec;
            spec.label = "player";
            spec.url = "index.html#/player";
            spec.width = 640;
            spec.height = 360;
            spec.transparent = true;
            spec.video_surface = true;
            auto window = shell.create_window(spec);
            if (!window) return;
            // There are two layers to check: the call may fail, and a successful call may still
            // carry no handle.
            auto handle = (*window)->native_handle();
            if (handle && *handle) {
                result.had_handle = true;
                Display* x = XOpenDisplay(nullptr);
                ::Window child = static_cast<::Window>(**handle);
                ::Window root, parent, *children = nullptr;
                unsigned count = 0;
                // Only the parent is wanted. The renderer draws into child, but the colour is read
                // from the window around it, where page and surface are seen together. The list of
                // children is allocated by Xlib and has to be freed.
                XQueryTree(x, child, &root, &parent, &children, &count);
                if (children) XFree(children);
                start_drawing(child);
                auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
                while (std::chrono::steady_clock::now() < deadline) {
                    auto pixel = centre_pixel(x, parent);
                    if (pixel) result.seen = *pixel;
                    if (pixel && is_red(*pixel)) break;
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                }
                // The renderer stops before the window is destroyed, since drawing into a window
                // that no longer exists is an X error.
                stop_drawing();
                XCloseDisplay(x);
            }
            (void)(*window)->destroy();
        });
        return {};
    });
    auto ran = builder.run(std::move(app_context), {"video-surface-test"});
    // The worker writes had_handle and seen through a reference, so it must have ended before
    // result is returned. It is not joinable if setup was never reached.
    if (worker.joinable()) worker.join();
    result.ran = ran.ok();
    if (!ran) result.error = ran.error().message();
    return result;
}

// A shell runs once per process (GTK and WebKit keep process-wide state), so
// each run gets a child process of its own; the result comes back through a
// pipe.
SurfaceRun run_surface(const std::function<void(unsigned long child)>& start_drawing,
                       const std::function<void()>& stop_drawing) {
    int status = 0;
    // The callbacks run in the child process, so what they change in captured variables stays
    // there. Only the printed line reaches the test.
    std::string line = test::output_of_child(
        [&] {
            SurfaceRun run = run_surface_here(start_drawing, stop_drawing);
            // A good run with pure red gives "1 16711680 1 " and an empty error, 16711680 being
            // 0xff0000.
            return std::to_string(run.had_handle) + " " + std::to_string(run.seen) + " " + std::to_string(run.ran) +
                   " " + run.error;
        },
        &status);
    SurfaceRun result;
    int had = 0, ran = 0;
    char error[200] = {};
    // Three fields are enough because the error text is empty after a good run. Fewer mean that
    // the child never got to print its line. The 199 leaves room for the terminating zero, and a
    // longer message is cut.
    if (std::sscanf(line.c_str(), "%d %lu %d %199[^\n]", &had, &result.seen, &ran, error) < 3)
        return {false, 0, false, "the shell's process ended early (status " + std::to_string(status) + ")"};
    result.had_handle = had;
    result.ran = ran;
    result.error = error;
    return result;
}

}  // namespace

TEST(VideoSurface, RendererPixelsShowBeneathTheTransparentPage) {
    std::string why;
    auto session = test::XSession::start(&why);
    if (!session) TAVRIN_GUI_SKIP("no X server: " + why);
    test::set_webkit_test_environment();
    test::Sandbox sandbox;

    // The renderer's side: its own connection, drawing red until told.
    std::atomic<bool> drawing{false};
    std::thread painter;
    auto result = run_surface(
        [&](unsigned long child) {
            // Set before the thread starts, or the painter could find it false and leave without
            // drawing.
            drawing = true;
            // The window id is copied, because the parameter is gone once this callback returns.
            // The flag is shared by reference so that the stop callback can end the loop.
            painter = std::thread([&drawing, child] {
                Display* x = XOpenDisplay(nullptr);
                GC gc = XCreateGC(x, child, 0, nullptr);
                XSetForeground(x, gc, 0xff0000);
                while (drawing) {
                    // Far larger than the 640 by 360 window. The server clips it, so the size need
                    // not be asked for.
                    XFillRectangle(x, child, gc, 0, 0, 4000, 4000);
                    XSync(x, False);
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                }
                XFreeGC(x, gc);
                XCloseDisplay(x);
            });
        },
        [&] {
            // Cleared before the join, which would otherwise wait for a loop that never ends.
            drawing = false;
            if (painter.joinable()) painter.join();
        });
    ASSERT_TRUE(result.ran) << result.error;
    EXPECT_TRUE(result.had_handle);
    EXPECT_TRUE(is_red(result.seen)) << std::hex << result.seen;
}

TEST(VideoSurface, MpvDrawsIntoTheSurface) {
    if (!std::filesystem::exists("/usr/bin/mpv")) TAVRIN_GUI_SKIP("mpv is not installed");
    std::string why;
    auto session = test::XSession::start(&why);
    if (!session) TAVRIN_GUI_SKIP("no X server: " + why);
    test::set_webkit_test_environment();
    test::Sandbox sandbox;

    pid_t mpv = -1;
    auto result = run_surface(
        [&](unsigned long child) {
            // --wid makes mpv draw into the given X window, and the lavfi source generates plain
            // red frames, so no media file is needed. --keep-open holds the picture if playback
            // ends.
            std::vector<std::string> argv = {"mpv",
                                             "--wid=" + std::to_string(child),
                                             "--vo=x11",
                                             "--no-audio",
                                             "--no-config",
                                             "--really-quiet",
                                             "--keep-open=yes",
                                             "av://lavfi:color=c=red:s=320x240:r=5"};
            // posix_spawnp takes an array of pointers closed by a null. They point into argv,
            // which must stay unchanged until the call is made.
            std::vector<char*> args;
            for (auto& a : argv) args.push_back(a.data());
            args.push_back(nullptr);
            auto env = platform::child_environment();
            posix_spawnp(&mpv, "mpv", nullptr, nullptr, args.data(), env.envp());
        },
        [&] {
            // A pid of -1 would make kill signal every process it is allowed to reach, so the
            // initial value must not get through. waitpid then collects the killed child.
            if (mpv > 0) {
                ::kill(mpv, SIGKILL);
                ::waitpid(mpv, nullptr, 0);
            }
        });
    ASSERT_TRUE(result.ran) << result.error;
    EXPECT_TRUE(result.had_handle);
    EXPECT_TRUE(is_red(result.seen)) << std::hex << result.seen;
}
