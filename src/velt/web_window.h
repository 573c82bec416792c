#pragma once

// One labelled window: a GtkWindow holding a WebKitWebView (above a video
// surface in a GtkOverlay when its WindowSpec asks for one). The Window interface
// may be called from any thread; the rest is GTK-thread only.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "velt/shell_impl.h"
#include "velt/video_surface.h"

namespace tavrin::velt {

class WebWindow final : public tavrin::Window, public std::enable_shared_from_this<WebWindow> {
public:
    // GTK thread.
    static Result<std::shared_ptr<WebWindow>> create(Shell::Impl& shell, const WindowSpec& spec);
    ~WebWindow() override;

    std::string label() const override { return m_spec.label; }
    Result<void> show() override;
    Result<void> focus() override;
    Result<void> request_close() override;
    Result<void> destroy() override;
    Result<void> minimize() override;
    Result<void> maximize() override;
    Result<void> unmaximize() override;
    Result<bool> is_maximized() override;
    Result<void> set_fullscreen(bool on) override;
    Result<bool> is_fullscreen() override;
    Result<void> set_always_on_top(bool on) override;
    Result<bool> is_always_on_top() override;
    Result<std::optional<uint64_t>> native_handle() override;
    void on_close_requested(std::function<void()> handler) override;

    // GTK thread only from here on.
    bool alive() const { return m_window != nullptr; }
    GtkWindow* gtk_window() const { return GTK_WINDOW(m_window); }
    WebKitWebView* view() const { return m_view; }
    const WindowSpec& spec() const { return m_spec; }
    Shell::Impl& shell() const { return *m_shell; }

    // The states the window manager reports.
    bool state_maximized() const;
    bool state_fullscreen() const;
    bool state_minimized() const;
    bool state_focused() const;
    // _NET_WM_STATE_ABOVE as the window manager set it (GTK's own flag
    // lags or is missing).
    bool state_always_on_top() const;

    // Runs the page's event dispatch with one {event, payload} message,
    // when the page is one of the shell's own.
    void deliver(const std::string& message_json);
    // Starts a native move when the primary button is held on the view.
    Result<void> start_drag_from_press();
    // The close button, the window manager or request_close().
    void handle_close_request();
    // WebKit's web process of this view ended (crashed or ran out of
    // memory): the page is loaded again, or after a second end within
    // kCrashRepeatWindow a native message with a reload button replaces it.
    void on_web_process_ended(WebKitWebProcessTerminationReason reason);

private:
    WebWindow(Shell::Impl& shell, WindowSpec spec);
    template <typename T>
    Result<T> on_gtk(std::function<Result<T>(WebWindow&)> fn);
    void build();
    void on_destroyed();
    // Loads the window's page again, marked as recovered so the page can
    // restore itself and say what happened.
    void load_recovered_page();
    void show_crash_notice();
    void dismiss_crash_notice();

    Shell::Impl* m_shell;
    WindowSpec m_spec;
    GtkWidget* m_window = nullptr;
    WebKitWebView* m_view = nullptr;
    GtkWidget* m_video_area = nullptr;
    std::unique_ptr<VideoSurface> m_video;

    std::mutex m_close_mutex;
    std::function<void()> m_close_handler;

    // When the web process last ended, the pending reload, and the native
    // message shown instead of the view (the view is then held here, out of
    // its container).
    std::optional<std::chrono::steady_clock::time_point> m_last_crash;
    guint m_reload_source = 0;
    GtkWidget* m_crash_notice = nullptr;
    bool m_view_detached = false;

    // The primary-button press on the web view that a drag may start from.
    struct Press {
        bool held = false;
        double x_root = 0;
        double y_root = 0;
        guint32 time = 0;
    } m_press;
};

}  // namespace tavrin::velt
