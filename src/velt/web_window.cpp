/*
 * Builds one GTK top-level around a WebKit view, optionally stacked over a video area, and ties
 * its signals to the object. create() makes the object, then build() wires widgets, settings and
 * handlers before the first page load. Calls that act on the window or read its state from other
 * threads go through on_gtk(), which runs them on the GTK thread and answers with an error once
 * on_destroyed() has cleared the widget pointers. When the web process ends, the page is reloaded
 * after a short delay; ends close together bring up a native notice instead, whose button puts the
 * view back and loads the page again.
 */
#include "velt/web_window.h"

#include <cstdlib>
#include <utility>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include "core/log.h"
#include "core/runtime.h"
#include "platform/environment.h"
#include "velt/bridge.h"
#include "velt/main_thread.h"
#include "velt/rendering.h"

namespace tavrin::velt {

namespace {

// Turns on one of WebKit's switchable features, when this WebKit has it.
void enable_feature(WebKitSettings* settings, const char* identifier) {
    // The list is ours to release, while each feature in it belongs to the list. An identifier
    // this WebKit does not know matches nothing, so the settings stay as they were.
    WebKitFeatureList* features = webkit_settings_get_all_features();
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
        WebKitFeature* feature = webkit_feature_list_get(features, i);
        if (g_strcmp0(webkit_feature_get_identifier(feature), identifier) == 0)
            webkit_settings_set_feature_enabled(settings, feature, TRUE);
    }
    webkit_feature_list_unref(features);
}

bool is_web_address(std::string_view uri) { return uri.rfind("http://", 0) == 0 || uri.rfind("https://", 0) == 0; }

// Navigation stays on the shell's own pages. A link the user follows to a
// web address goes to the desktop's browser instead; everything else, and
// every new window, is refused.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    // Other decisions, such as those about a response, are left to WebKit's default by returning
    // FALSE.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    auto* window = static_cast<WebWindow*>(data);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // A missing address becomes empty text, which is no web address and so cannot reach the
    // browser.
    std::string address = uri ? uri : "";
    // Only navigation inside the view may use this way out. A new window for one of the shell's
    // own pages falls through and is ignored below.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_own_page(address)) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    // All of these must hold: a web address, a real user gesture, the opener switched on, and a
    // permission for this window's label. A page script that navigates by itself therefore opens
    // nothing.
    if (is_web_address(address) && webkit_navigation_action_is_user_gesture(action) && window->shell().opener_enabled &&
        window->shell().context.permissions.allows_open_url(window->label(), address))
        (void)window->shell().open_with_desktop(address);
    // Reached even after the browser was asked to open the address, so the view stays on its page.
    // A failed open is not reported to the page.
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

// Camera, location, notifications and the like: never.
gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
    // The answer is given here, and TRUE keeps WebKit's default handler from running after it.
    webkit_permission_request_deny(request);
    return TRUE;
}

// A null result tells WebKit that no view was made for the page's request, so window.open() gets
// no window.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    static_cast<WebWindow*>(data)->on_web_process_ended(reason);
}

// A second end this soon after the first is taken as one that would repeat:
// the window stops reloading and lets the user decide.
constexpr std::chrono::seconds kCrashRepeatWindow{30};
// Long enough for WebKit to let go of the ended process, short enough that
// the window is back well within two seconds.
constexpr guint kReloadDelayMs = 300;
// Put into the query by load_recovered_page(), so the page can tell a recovery from a first load.
constexpr const char* kRecoveredMark = "recovered=1";

}  // namespace

// Touches no GTK. The shell is kept as a bare pointer and must outlive the window.
WebWindow::WebWindow(Shell::Impl& shell, WindowSpec spec) : m_shell(&shell), m_spec(std::move(spec)) {}

// Destroys no widget; that side is wound up in on_destroyed(). The signal handlers carry a bare
// this, so the object has to live as long as its GtkWindow.
WebWindow::~WebWindow() = default;

Result<std::shared_ptr<WebWindow>> WebWindow::create(Shell::Impl& shell, const WindowSpec& spec) {
    if (spec.label.empty()) return Error("a window needs a label");
    // The shared pointer has to own the object before build() runs, because on_destroyed() and the
    // reload timer rely on shared_from_this() and weak_from_this(). The constructor is private,
    // which rules out make_shared.
    std::shared_ptr<WebWindow> window(new WebWindow(shell, spec));
    window->build();
    return window;
}

void WebWindow::build() {
    m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* gtk = GTK_WINDOW(m_window);
    gtk_window_set_title(gtk, m_spec.title.c_str());
    gtk_window_set_default_size(gtk, m_spec.width, m_spec.height);
    // One positive minimum is enough to set both hints; the other is then passed on as it stands
    // in the spec.
    if (m_spec.min_width > 0 || m_spec.min_height > 0) {
        GdkGeometry hints{};
        hints.min_width = m_spec.min_width;
        hints.min_height = m_spec.min_height;
        gtk_window_set_geometry_hints(gtk, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    gtk_window_set_resizable(gtk, m_spec.resizable);
    gtk_window_set_decorated(gtk, m_spec.decorations);
    if (m_spec.center) gtk_window_set_position(gtk, GTK_WIN_POS_CENTER);
    // The label doubles as the window role, by which a window manager can tell the program's
    // windows apart.
    gtk_window_set_role(gtk, m_spec.label.c_str());

    const auto& context = m_shell->context;
    // The bytes must be exactly size × size × 4, else the icon is skipped. A size of 256 needs
    // 262144 bytes. The cast makes the product a size_t, so it cannot overflow an int.
    if (context.icon_size > 0 &&
        context.icon_rgba.size() == static_cast<size_t>(context.icon_size) * context.icon_size * 4) {
        // The pixbuf borrows these bytes without copying them and has no release function, so
        // icon_rgba must stay in place and unchanged while the icon is in use.
        GdkPixbuf* icon =
            gdk_pixbuf_new_from_data(context.icon_rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, context.icon_size,
                                     context.icon_size, context.icon_size * 4, nullptr, nullptr);
        gtk_window_set_icon(gtk, icon);
        // The window took its own reference, so ours can go.
        g_object_unref(icon);
    }

    // The visual must be chosen before the window is realised. A screen without an alpha visual
    // gives null, and the window then keeps its ordinary one. App-paintable stops GTK from filling
    // the background with the theme's colour.
    if (m_spec.transparent) {
        GdkScreen* screen = gtk_widget_get_screen(m_window);
        if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(m_window, visual);
        gtk_widget_set_app_paintable(m_window, TRUE);
    }

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // The bridge goes into the content manager before the view exists, so it is in place for the
    // first page.
    install_bridge(*this, content);
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
    if (rendering_choice().path == RenderingPath::NoCompositing)
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    if (rendering_choice().damage_compositing) enable_feature(settings, "UseDamagingInformationForCompositing");
    // Only a value that begins with 1 turns this on; "true" does not.
    if (auto console = platform::env("VELT_CONSOLE_TO_STDOUT"); console && console->starts_with('1'))
        webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
    // Under automation both of the program's windows are driven: WebKit
    // lists every view created as controlled by automation as a window of
    // the session, so a test reaches the player window as a second one.
    bool automated = m_shell->automation && (m_spec.label == "main" || m_spec.label == "player");
    // Made through g_object_new because the context, the content manager and the automation flag
    // can be given only at construction.
    m_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_shell->web_context,
                                          "user-content-manager", content, "settings", settings,
                                          "is-controlled-by-automation", automated ? TRUE : FALSE, nullptr));
    // The view holds its own references to both by now.
    g_object_unref(content);
    g_object_unref(settings);

    // The view paints a background of its own, so a clear window alone would still look opaque.
    if (m_spec.transparent) {
        GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(m_view, &clear);
    }

    g_signal_connect(m_view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(m_view, "permission-request", G_CALLBACK(on_permission_request), this);
    g_signal_connect(m_view, "create", G_CALLBACK(on_create), this);
    g_signal_connect(m_view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
    // Remembers where and when the primary button went down, for start_drag_from_press(). The
    // further events GTK sends for double and triple clicks have other types and are passed over.
    // FALSE lets the press go on to the page.
    g_signal_connect(m_view, "button-press-event", G_CALLBACK((+[](GtkWidget*, GdkEventButton* event, gpointer data) {
                         auto* self = static_cast<WebWindow*>(data);
                         if (event->button == 1 && event->type == GDK_BUTTON_PRESS)
                             self->m_press = {true, event->x_root, event->y_root, event->time};
                         return FALSE;
                     })),
                     this);
    // A release the view sees ends the press. One delivered elsewhere is missed here, which is why
    // start_drag_from_press() also asks for the pointer's real state.
    g_signal_connect(m_view, "button-release-event", G_CALLBACK((+[](GtkWidget*, GdkEventButton* event, gpointer data) {
                         if (event->button == 1) static_cast<WebWindow*>(data)->m_press.held = false;
                         return FALSE;
                     })),
                     this);

    // The drawing area is the overlay's main child and the view is laid over it, so the video
    // shows wherever the page is transparent. Without video the view is the window's only child.
    // The crash notice handles both layouts.
    if (m_spec.video_surface) {
        GtkWidget* overlay = gtk_overlay_new();
        m_video_area = gtk_drawing_area_new();
        gtk_container_add(GTK_CONTAINER(overlay), m_video_area);
        gtk_overlay_add_overlay(GTK_OVERLAY(overlay), GTK_WIDGET(m_view));
        gtk_container_add(GTK_CONTAINER(m_window), overlay);
        m_video = std::make_unique<VideoSurface>(m_video_area);
    } else {
        gtk_container_add(GTK_CONTAINER(m_window), GTK_WIDGET(m_view));
    }

    // TRUE stops GTK from destroying the window by itself; handle_close_request() decides.
    g_signal_connect(m_window, "delete-event", G_CALLBACK((+[](GtkWidget*, GdkEvent*, gpointer data) {
                         static_cast<WebWindow*>(data)->handle_close_request();
                         return TRUE;
                     })),
                     this);
    g_signal_connect(m_window, "destroy",
                     G_CALLBACK((+[](GtkWidget*, gpointer data) { static_cast<WebWindow*>(data)->on_destroyed(); })),
                     this);

    // Leading slashes are dropped so that exactly one separates origin and page: "/index.html" and
    // "index.html" load the same address.
    std::string page = m_spec.url;
    while (!page.empty() && page.front() == '/') page.erase(page.begin());
    webkit_web_view_load_uri(m_view, (std::string(kAssetOrigin) + "/" + page).c_str());

    // A window that starts hidden still gets its content marked visible, so show() later has to
    // show only the top-level.
    if (m_spec.visible) gtk_widget_show_all(m_window);
    else gtk_widget_show_all(gtk_bin_get_child(GTK_BIN(m_window)));
    // Realising the area realises its parents too, so under X11 the video child can exist, and
    // native_handle() can name it, before the window is ever shown.
    if (m_video) gtk_widget_realize(m_video_area);
}

void WebWindow::on_destroyed() {
    // forget_window() may drop the last other reference, and this one keeps the object alive until
    // the function returns.
    auto keep = shared_from_this();
    // Removing the source also runs its destroy function, which frees the weak pointer handed to
    // the timer.
    if (m_reload_source) g_source_remove(std::exchange(m_reload_source, 0));
    // While the crash notice is up the view sits in no container, so destroying the window does
    // not release it. The reference taken in show_crash_notice() is given back here.
    if (m_view_detached && m_view) g_object_unref(m_view);
    m_view_detached = false;
    m_crash_notice = nullptr;
    m_video.reset();
    // From here on alive() is false, and calls still queued from other threads end with an error
    // instead of using a dead widget.
    m_window = nullptr;
    m_view = nullptr;
    m_video_area = nullptr;
    m_shell->forget_window(m_spec.label);
}

// Every polite close comes through here. With a handler the window stays open until something
// calls destroy(); without one it is destroyed at once.
void WebWindow::handle_close_request() {
    std::function<void()> handler;
    {
        // The handler is copied out, so the lock is not held while it runs and it may itself call
        // on_close_requested().
        std::lock_guard lock(m_close_mutex);
        handler = m_close_handler;
    }
    // The handler may wait for the program's locks and call back into the
    // shell; the GTK thread must not wait for it.
    if (handler) spawn(std::move(handler));
    else if (m_window) gtk_widget_destroy(m_window);
}

// May be called from any thread. An empty function brings back the plain behaviour of closing at
// once.
void WebWindow::on_close_requested(std::function<void()> handler) {
    std::lock_guard lock(m_close_mutex);
    m_close_handler = std::move(handler);
}

template <typename T>
Result<T> WebWindow::on_gtk(std::function<Result<T>(WebWindow&)> fn) {
    // Holds the object until the GTK thread has run the work, even if the caller lets go of its
    // own pointer.
    auto self = shared_from_this();
    return call_on_main<T>([self, fn = std::move(fn)]() -> Result<T> {
        // Checked on the GTK thread, not by the caller, because the window can be destroyed
        // between the call and its turn.
        if (!self->alive()) return Error("window " + self->m_spec.label + " is destroyed");
        return fn(*self);
    });
}

Result<void> WebWindow::show() {
    return on_gtk<void>([](WebWindow& w) -> Result<void> {
        gtk_widget_show(w.m_window);
        // Showing a minimised window does not restore it, so that takes a second request.
        if (w.state_minimized()) gtk_window_deiconify(w.gtk_window());
        return {};
    });
}

Result<void> WebWindow::focus() {
    return on_gtk<void>([](WebWindow& w) -> Result<void> {
        GdkWindow* gdk = gtk_widget_get_window(w.m_window);
        // A server timestamp keeps the window manager's focus-stealing
        // prevention from ignoring a raise that no click of ours caused.
        guint32 time = gdk && GDK_IS_X11_WINDOW(gdk) ? gdk_x11_get_server_time(gdk) : GDK_CURRENT_TIME;
        // A window not yet realised, or not on X11, has no server time to ask for and goes with
        // the current-time constant.
        gtk_window_present_with_time(w.gtk_window(), time);
        return {};
    });
}

// Takes the same route as the close button, so a handler is asked first. Success means the request
// was passed on, not that the window is gone.
Result<void> WebWindow::request_close() {
    return on_gtk<void>([](WebWindow& w) -> Result<void> {
        w.handle_close_request();
        return {};
    });
}

// Skips the close handler. The "destroy" signal runs on_destroyed() inside this call, so m_window
// is already null when gtk_widget_destroy() returns.
Result<void> WebWindow::destroy() {
    return on_gtk<void>([](WebWindow& w) -> Result<void> {
        gtk_widget_destroy(w.m_window);
        return {};
    });
}

Result<void> WebWindow::minimize() {
    return on_gtk<void>([](WebWindow& w) -> Result<void> {
        gtk_window_iconify(w.gtk_window());
        return {};
    });
}

// This is a request to the window manager, which may act later or refuse. is_maximized() right
// afterwards can still give the old state; minimising and fullscreen work the same way.
Result<void> WebWindow::maximize() {
    return on_gtk<void>([](WebWindow& w) -> Result<void> {
        gtk_window_maximize(w.gtk_window());
        return {};
    });
}

Result<void> WebWindow::unmaximize() {
    return on_gtk<void>([](WebWindow& w) -> Result<void> {
        gtk_window_unmaximize(w.gtk_window());
        return {};
    });
}

Result<bool> WebWindow::is_maximized() {
    return on_gtk<bool>([](WebWindow& w) -> Result<bool> { return w.state_maximized(); });
}

Result<void> WebWindow::set_fullscreen(bool on) {
    return on_gtk<void>([on](WebWindow& w) -> Result<void> {
        if (on) gtk_window_fullscreen(w.gtk_window());
        else gtk_window_unfullscreen(w.gtk_window());
        return {};
    });
}

Result<bool> WebWindow::is_fullscreen() {
    return on_gtk<bool>([](WebWindow& w) -> Result<bool> { return w.state_fullscreen(); });
}

Result<void> WebWindow::set_always_on_top(bool on) {
    return on_gtk<void>([on](WebWindow& w) -> Result<void> {
        gtk_window_set_keep_above(w.gtk_window(), on);
        return {};
    });
}

Result<bool> WebWindow::is_always_on_top() {
    return on_gtk<bool>([](WebWindow& w) -> Result<bool> { return w.state_always_on_top(); });
}

// With a video surface this is the id of the child the renderer draws into, never that of the
// top-level. No value comes back without X11 or before the native window exists.
Result<std::optional<uint64_t>> WebWindow::native_handle() {
    return on_gtk<std::optional<uint64_t>>([](WebWindow& w) -> Result<std::optional<uint64_t>> {
        if (w.m_video) return w.m_video->x_window();
        GdkWindow* gdk = gtk_widget_get_window(w.m_window);
        if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return std::optional<uint64_t>();
        return std::optional<uint64_t>(static_cast<uint64_t>(GDK_WINDOW_XID(gdk)));
    });
}

namespace {

// A null or unrealised window has no flags set, so the state queries built on this answer false.
GdkWindowState window_state(GtkWidget* window) {
    GdkWindow* gdk = window ? gtk_widget_get_window(window) : nullptr;
    return gdk ? gdk_window_get_state(gdk) : static_cast<GdkWindowState>(0);
}

}  // namespace

bool WebWindow::state_maximized() const { return window_state(m_window) & GDK_WINDOW_STATE_MAXIMIZED; }
bool WebWindow::state_fullscreen() const { return window_state(m_window) & GDK_WINDOW_STATE_FULLSCREEN; }
bool WebWindow::state_minimized() const { return window_state(m_window) & GDK_WINDOW_STATE_ICONIFIED; }
bool WebWindow::state_focused() const { return m_window && gtk_window_is_active(GTK_WINDOW(m_window)); }

bool WebWindow::state_always_on_top() const {
    GdkWindow* gdk = m_window ? gtk_widget_get_window(m_window) : nullptr;
    if (!gdk) return false;
    // Outside X11 there is no property to read, so GDK's flag has to do.
    if (!GDK_IS_X11_WINDOW(gdk)) return window_state(m_window) & GDK_WINDOW_STATE_ABOVE;
    GdkDisplay* display = gdk_window_get_display(gdk);
    Display* x = GDK_DISPLAY_XDISPLAY(display);
    Atom state = gdk_x11_get_xatom_by_name_for_display(display, "_NET_WM_STATE");
    Atom above = gdk_x11_get_xatom_by_name_for_display(display, "_NET_WM_STATE_ABOVE");
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // The X window can vanish before the request arrives. Without the trap GDK's error handler
    // would end the program.
    gdk_x11_display_error_trap_push(display);
    // Reads at most 1024 items of 32 bits, which is up to 1024 atoms.
    int status = XGetWindowProperty(x, GDK_WINDOW_XID(gdk), state, 0, 1024, False, XA_ATOM, &type, &format, &count,
                                    &after, &data);
    gdk_x11_display_error_trap_pop_ignored(display);
    bool found = false;
    // A window without the property reports type None and counts as not above. Xlib hands out
    // 32-bit items as an array of long, so Atom is the right element type even where long has 64
    // bits.
    if (status == Success && data && type == XA_ATOM && format == 32) {
        auto* atoms = reinterpret_cast<Atom*>(data);
        for (unsigned long i = 0; i < count; ++i) found = found || atoms[i] == above;
    }
    // Xlib may allocate data even for an empty property, so it is freed whatever the checks above
    // found.
    if (data) XFree(data);
    return found;
}

void WebWindow::deliver(const std::string& message_json) {
    if (!m_view) return;
    // Before the first load there is no address, and the message is dropped without an error, as
    // it is for a foreign page.
    const char* uri = webkit_web_view_get_uri(m_view);
    if (!uri || !is_own_page(uri)) return;
    // The text becomes part of the script as it stands, so it must be complete, valid JSON. The &&
    // guard makes a message that comes before the bridge's object exists do nothing.
    std::string script = "window.__VELT_INTERNALS__ && window.__VELT_INTERNALS__.dispatch(" + message_json + ");";
    webkit_web_view_evaluate_javascript(m_view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

Result<void> WebWindow::start_drag_from_press() {
    if (!m_window || !m_press.held) return Error("no press to drag from");
    // The press must still be held: a page script alone cannot move the
    // window.
    GdkWindow* gdk = gtk_widget_get_window(m_window);
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(m_window));
    GdkModifierType mask = static_cast<GdkModifierType>(0);
    // Asks for the buttons held right now. With no GdkWindow or seat the mask stays zero and the
    // drag is refused.
    if (gdk && seat) gdk_window_get_device_position(gdk, gdk_seat_get_pointer(seat), nullptr, nullptr, &mask);
    if (!(mask & GDK_BUTTON1_MASK)) {
        m_press.held = false;
        return Error("no press to drag from");
    }
    // One press starts at most one drag. The window manager takes over the pointer, so the view
    // may never see the release that would clear this.
    m_press.held = false;
    gtk_window_begin_move_drag(gtk_window(), 1, static_cast<int>(m_press.x_root), static_cast<int>(m_press.y_root),
                               m_press.time);
    return {};
}

void WebWindow::on_web_process_ended(WebKitWebProcessTerminationReason reason) {
    if (!m_window || !m_view) return;
    const char* why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit"
                      : reason == WEBKIT_WEB_PROCESS_CRASHED             ? "crashed"
                                                                         : "was ended";
    // A steady clock, so setting the system time cannot stretch or shrink the window between two
    // ends.
    auto now = std::chrono::steady_clock::now();
    // Measured from the latest end, not the first. Ends at 0 and 20 seconds count as repeated;
    // ends at 0, 40 and 75 seconds are 40 and 35 apart, and each leads to a reload.
    bool repeated = m_last_crash && now - *m_last_crash < kCrashRepeatWindow;
    m_last_crash = now;
    append_log("WARN",
               "web page of window " + m_spec.label + " " + why +
                   (repeated ? "; it ended again soon after a reload, so it waits for the user" : "; reloading it"));
    if (repeated) {
        show_crash_notice();
        return;
    }
    if (m_reload_source) return;
    // The timer holds only a weak pointer, so a waiting reload neither keeps the window alive nor
    // touches it once it is gone. The destroy function frees the holder whether the timer fires or
    // is removed.
    auto* weak = new std::weak_ptr<WebWindow>(weak_from_this());
    m_reload_source = g_timeout_add_full(
        G_PRIORITY_DEFAULT, kReloadDelayMs,
        +[](gpointer data) -> gboolean {
            if (auto self = static_cast<std::weak_ptr<WebWindow>*>(data)->lock()) {
                // Cleared first, since the source ends with this call and on_destroyed() must not
                // try to remove it again.
                self->m_reload_source = 0;
                if (self->alive()) self->load_recovered_page();
            }
            return G_SOURCE_REMOVE;
        },
        weak, +[](gpointer data) { delete static_cast<std::weak_ptr<WebWindow>*>(data); });
}

void WebWindow::load_recovered_page() {
    // Starts again from the spec's address rather than the view's current one, so marks do not
    // pile up over several recoveries.
    std::string page = m_spec.url;
    while (!page.empty() && page.front() == '/') page.erase(page.begin());
    // The mark goes into the query, before any route after '#'.
    size_t hash = page.find('#');
    // Without a '#' the position is npos and the whole page counts as path.
    std::string path = page.substr(0, hash);
    std::string route = hash == std::string::npos ? "" : page.substr(hash);
    // "index.html#/home" becomes "index.html?recovered=1#/home", and "index.html?a=1" becomes
    // "index.html?a=1&recovered=1". Placed after the '#', the mark would be part of the route.
    path += (path.find('?') == std::string::npos ? "?" : "&") + std::string(kRecoveredMark);
    webkit_web_view_load_uri(m_view, (std::string(kAssetOrigin) + "/" + path + route).c_str());
}

void WebWindow::show_crash_notice() {
    // Either flag means the notice is already up; a second pass would take another reference to
    // the view.
    if (m_crash_notice || m_view_detached) return;
    GtkWidget* view = GTK_WIDGET(m_view);
    GtkWidget* parent = gtk_widget_get_parent(view);
    if (!parent) return;
    // Removing the view drops the container's reference, which could be the last, so one is taken
    // first. dismiss_crash_notice() or on_destroyed() gives it back.
    g_object_ref(view);
    gtk_container_remove(GTK_CONTAINER(parent), view);
    m_view_detached = true;

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 14);
    gtk_widget_set_name(box, "velt-crash-notice");
    gtk_widget_set_halign(box, GTK_ALIGN_FILL);
    gtk_widget_set_valign(box, GTK_ALIGN_FILL);
    GtkWidget* inner = gtk_box_new(GTK_ORIENTATION_VERTICAL, 14);
    gtk_widget_set_halign(inner, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(inner, GTK_ALIGN_CENTER);
    gtk_widget_set_vexpand(inner, TRUE);
    GtkWidget* label = gtk_label_new("This window's page stopped unexpectedly.");
    GtkWidget* button = gtk_button_new_with_label("Reload");
    gtk_widget_set_halign(button, GTK_ALIGN_CENTER);
    gtk_box_pack_start(GTK_BOX(inner), label, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(inner), button, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), inner, TRUE, TRUE, 0);
    // Opaque, so that neither the last frame of a transparent window nor
    // the video underneath shows through the message.
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, "#velt-crash-notice { background-color: #15161a; color: #e8e8ec; }", -1,
                                    nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(box), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    gtk_style_context_add_provider(gtk_widget_get_style_context(label), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
    g_signal_connect(
        button, "clicked",
        G_CALLBACK((+[](GtkButton*, gpointer data) { static_cast<WebWindow*>(data)->dismiss_crash_notice(); })), this);

    // A GtkWindow holds a single child, so the view had to leave before the box could go in. In
    // the overlay the box takes the view's place above the video area.
    if (GTK_IS_OVERLAY(parent)) gtk_overlay_add_overlay(GTK_OVERLAY(parent), box);
    else gtk_container_add(GTK_CONTAINER(parent), box);
    gtk_widget_show_all(box);
    m_crash_notice = box;
}

void WebWindow::dismiss_crash_notice() {
    if (!m_crash_notice || !m_view_detached) return;
    // Read before the notice is destroyed, since afterwards it no longer has a parent.
    GtkWidget* parent = gtk_widget_get_parent(m_crash_notice);
    gtk_widget_destroy(std::exchange(m_crash_notice, nullptr));
    GtkWidget* view = GTK_WIDGET(m_view);
    if (GTK_IS_OVERLAY(parent)) gtk_overlay_add_overlay(GTK_OVERLAY(parent), view);
    else gtk_container_add(GTK_CONTAINER(parent), view);
    // The container holds the view again, so the reference from show_crash_notice() is returned.
    g_object_unref(view);
    m_view_detached = false;
    gtk_widget_show(view);
    // A further end soon after this reload brings the message back rather
    // than a loop of reloads.
    m_last_crash = std::chrono::steady_clock::now();
    // Putting the view back alone would show no page, as its web process is gone; the load starts
    // it afresh.
    load_recovered_page();
}

}  // namespace tavrin::velt
