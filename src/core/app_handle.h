#pragma once

// The seam between command bodies and the desktop shell. Commands see the
// shell only through these interfaces, so the headless test driver and the
// real GTK shell can stand behind the same calls.
//
// Threads: every method may be called from any thread. Implementations
// carry window work to the GUI thread; queries block the calling worker
// until the GUI thread answers, and the GUI thread never waits for a worker.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/json_util.h"
#include "platform/result.h"

namespace tavrin {

struct WindowSpec {
    std::string label;
    std::string url;  // page of the embedded assets, "index.html#/" and a route
    std::string title;
    int width = 800;
    int height = 600;
    int min_width = 0;
    int min_height = 0;
    bool resizable = true;
    bool visible = true;
    bool decorations = false;
    bool transparent = false;
    bool center = true;
    // A native child surface beneath the (transparent) web view that an
    // outside renderer (another process) draws into; its id is
    // native_handle().
    bool video_surface = false;
};

class Window {
public:
    virtual ~Window() = default;
    virtual std::string label() const = 0;

    virtual Result<void> show() = 0;
    virtual Result<void> focus() = 0;
    virtual Result<void> request_close() = 0;  // as the window's own close button
    virtual Result<void> destroy() = 0;
    virtual Result<void> minimize() = 0;
    virtual Result<void> maximize() = 0;
    virtual Result<void> unmaximize() = 0;
    virtual Result<bool> is_maximized() = 0;
    virtual Result<void> set_fullscreen(bool on) = 0;
    virtual Result<bool> is_fullscreen() = 0;
    virtual Result<void> set_always_on_top(bool on) = 0;
    virtual Result<bool> is_always_on_top() = 0;
    // The native surface an outside renderer draws into (an X11 window
    // id); nullopt when the platform has none.
    virtual Result<std::optional<uint64_t>> native_handle() = 0;
    // Called, on a worker thread, when the user or the window manager asks
    // the window to close (and for request_close()). While a handler is
    // set the shell does not close the window itself: the handler decides,
    // typically by calling destroy(). Without one the window is destroyed.
    // Setting a new handler replaces the old one; an empty one removes it.
    virtual void on_close_requested(std::function<void()> handler) { (void)handler; }
};

class AppHandle {
public:
    virtual ~AppHandle() = default;

    virtual std::shared_ptr<Window> get_window(const std::string& label) = 0;
    virtual Result<std::shared_ptr<Window>> create_window(const WindowSpec& spec) = 0;
    // Sends {event, payload} to every window's listeners.
    virtual Result<void> emit(const std::string& event, const Json& payload) = 0;
    // Where the program's shipped resources live (scripts of outside programs and the like).
    virtual std::filesystem::path resource_dir() const = 0;
    // Opens an address with the desktop's default handler.
    virtual Result<void> open_url(const std::string& url) = 0;
};

}  // namespace tavrin
