// A real window under Xvfb: what an outside renderer draws into the video
// surface shows through the transparent page above it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/sandbox.h"
#include "velt/shell.h"
#include "x_session.h"

// After the program's headers: Xlib's macros (None, Status) would clash.
#include <brotli/encode.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

using namespace tavrin;

namespace {

struct PackedAsset {
    std::string path;
    std::string packed;
    size_t size;
};

PackedAsset pack(std::string path, const std::string& text) {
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
    unsigned long pixel = XGetPixel(image, 0, 0) & 0xffffff;
    XDestroyImage(image);
    return pixel;
}

}  // namespace

TEST(VideoSurface, RendererPixelsShowBeneathTheTransparentPage) {
    std::string why;
    auto session = test::XSession::start(&why);
    if (!session) GTEST_SKIP() << "no X server: " << why;
    test::set_webkit_test_environment();
    test::Sandbox sandbox;

    PackedAsset page = pack("/index.html",
                            "<!doctype html><html><body style='margin:0;background:transparent'></body></html>");
    context::AssetEntry entries[] = {{page.path, reinterpret_cast<const uint8_t*>(page.packed.data()),
                                      page.packed.size(), page.size}};
    auto made = context::make_context(context::AssetTable(entries));
    ASSERT_TRUE(made.ok());
    context::AppContext app_context = std::move(made).value();
    app_context.windows.clear();

    std::atomic<unsigned long> seen{0};
    std::atomic<bool> had_handle{false};
    std::thread worker;
    velt::Builder builder;
    builder.setup([&](velt::Shell& shell) -> Result<void> {
        worker = std::thread([&shell, &seen, &had_handle] {
            WindowSpec spec;
            spec.label = "player";
            spec.url = "index.html#/player";
            spec.width = 640;
            spec.height = 360;
            spec.transparent = true;
            spec.video_surface = true;
            auto window = shell.create_window(spec);
            if (!window) return;
            auto handle = (*window)->native_handle();
            if (handle && *handle) {
                had_handle = true;
                // The renderer's side: its own connection, drawing red.
                Display* x = XOpenDisplay(nullptr);
                ::Window child = static_cast<::Window>(**handle);
                ::Window root, parent, *children = nullptr;
                unsigned count = 0;
                XQueryTree(x, child, &root, &parent, &children, &count);
                if (children) XFree(children);
                GC gc = XCreateGC(x, child, 0, nullptr);
                XSetForeground(x, gc, 0xff0000);
                auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
                while (std::chrono::steady_clock::now() < deadline) {
                    XFillRectangle(x, child, gc, 0, 0, 4000, 4000);
                    XSync(x, False);
                    auto pixel = centre_pixel(x, parent);
                    if (pixel && *pixel == 0xff0000) {
                        seen = *pixel;
                        break;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                }
                XFreeGC(x, gc);
                XCloseDisplay(x);
            }
            (void)(*window)->destroy();
        });
        return {};
    });
    auto ran = builder.run(std::move(app_context), {"video-surface-test"});
    if (worker.joinable()) worker.join();
    ASSERT_TRUE(ran.ok()) << ran.error().message();
    EXPECT_TRUE(had_handle.load());
    EXPECT_EQ(seen.load(), 0xff0000u);
}
