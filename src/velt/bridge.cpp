/*
 * Connects page script to the program: install_bridge injects the script into a window and
 * subscribes to its messages, and each message becomes one call with one answer. on_script_message
 * wraps WebKit's reply in a PendingReply, take_page_call checks which page is asking, and
 * take_call parses the text and picks the route. Names known as shell commands go through the
 * permission check to run_shell_command, which splits "group|name" and answers at once. Other
 * names go to the shell's invoke function, which may answer later and from another thread. GTK and
 * WebKit objects are touched on the GTK thread, so such late answers are posted back to it.
 */
#include "velt/bridge.h"

#include <jsc/jsc.h>
#include <webkit2/webkit2.h>

#include "context/permissions.h"
#include "core/log.h"
#include "velt/main_thread.h"
#include "velt/velt_bridge_script.h"
#include "velt/web_window.h"

namespace tavrin::velt {

namespace {

// Reported by "app|shell_version"; the program's own version comes from its identity.
constexpr const char* kShellVersion = "0.1.0";

// One call waiting for its answer; it is answered and released on the GTK
// thread only.
//
// The answer travels as the reply's error message, which the injected script
// reads back (bridge_script.js). A reply value would have to be made in a
// script context: the one WebKit handed the message over in is dropped by
// WebKit once it has been idle a while, so a call answered later would hold
// its last reference, and releasing that tears a script engine down in the
// middle of WebKit's work; a value made in a context of our own is read by
// WebKit in its current one, which corrupts its heap. A message is plain
// text and needs no context at all.
class PendingReply {
public:
    // Takes a reference of its own, because a command may answer long after the signal handler has
    // returned.
    explicit PendingReply(WebKitScriptMessageReply* reply) : m_reply(webkit_script_message_reply_ref(reply)) {}
    // A call that nobody answered is answered here, so the page does not wait for ever. This has
    // to come before the unref, as send still uses the reply.
    ~PendingReply() {
        if (!m_answered) send(dump_json(Json{{"err", "the call was dropped"}}));
        webkit_script_message_reply_unref(m_reply);
    }
    // A copy would release the same reference twice and could answer a second time; sharing goes
    // through Reply.
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;

    // An answer is an object with one key, "ok" or "err". Failures and successes travel the same
    // way, so the key alone tells them apart.
    void resolve(const Json& value) { send(dump_json(Json{{"ok", value}})); }
    void reject(const std::string& text) { send(dump_json(Json{{"err", text}})); }

private:
    void send(const std::string& text) {
        // The first answer wins and later ones are dropped. An exception thrown after a resolve
        // can therefore still lead to a reject without answering twice.
        if (m_answered) return;
        m_answered = true;
        webkit_script_message_reply_return_error_message(m_reply, text.c_str());
    }

    // The reference taken in the constructor, held until the destructor.
    WebKitScriptMessageReply* m_reply;
    bool m_answered = false;
};

using Reply = std::shared_ptr<PendingReply>;

Json size_json(int width, int height) { return Json{{"width", width}, {"height", height}}; }
Json position_json(int x, int y) { return Json{{"x", x}, {"y", y}}; }

// GDK measures in logical units and the page is given device pixels, so everything is multiplied
// by the scale: a monitor of 1920 by 1080 units at scale 2 is reported as 3840 by 2160. A null
// monitor becomes JSON null, which lets callers pass on GDK's answer unchecked.
Json monitor_json(GdkMonitor* monitor) {
    if (!monitor) return nullptr;
    GdkRectangle geometry, work;
    gdk_monitor_get_geometry(monitor, &geometry);
    gdk_monitor_get_workarea(monitor, &work);
    int scale = gdk_monitor_get_scale_factor(monitor);
    const char* model = gdk_monitor_get_model(monitor);
    // The model name may be null, and a JSON text cannot be built from a null pointer.
    return Json{{"name", model ? Json(model) : Json(nullptr)},
                {"position", position_json(geometry.x * scale, geometry.y * scale)},
                {"size", size_json(geometry.width * scale, geometry.height * scale)},
                {"scaleFactor", scale},
                {"workArea",
                 {{"position", position_json(work.x * scale, work.y * scale)},
                  {"size", size_json(work.width * scale, work.height * scale)}}}};
}

// A window that is not realised yet has no GdkWindow; the primary monitor stands in for it.
GdkMonitor* monitor_of(WebWindow& window) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window.gtk_window()));
    GdkDisplay* display = gdk_display_get_default();
    return gdk ? gdk_display_get_monitor_at_window(display, gdk) : gdk_display_get_primary_monitor(display);
}

// Finds the window a call is about. With no label, or with the caller's own, that is the caller;
// another label must belong to a window that is still alive. The pointer is borrowed for the
// current call and is not to be kept.
Result<WebWindow*> target_window(WebWindow& caller, const Json& args) {
    std::string label = value_str(args, "label");
    if (label.empty() || label == caller.label()) return &caller;
    auto found = caller.shell().find_window(label);
    if (!found || !found->alive()) return Error("window not found: " + label);
    return found.get();
}

// Answers the queries about one window, plus the maximise toggle. Sizes and positions are
// converted from logical units to device pixels with the target window's scale, so a new query
// should do the same.
Result<Json> window_command(WebWindow& caller, std::string_view name, const Json& args) {
    auto target = target_window(caller, args);
    if (!target) return std::move(target).error();
    WebWindow& w = **target;
    GtkWindow* gtk = w.gtk_window();
    GtkWidget* widget = GTK_WIDGET(gtk);
    GdkWindow* gdk = gtk_widget_get_window(widget);
    int scale = gtk_widget_get_scale_factor(widget);

    // GTK returns null for a window without a title, which is answered as "".
    if (name == "title") return Json(gtk_window_get_title(gtk) ? gtk_window_get_title(gtk) : "");
    if (name == "theme") {
        gboolean dark = FALSE;
        // Reads the application's dark preference, not the name or colours of the desktop theme.
        g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
        return Json(dark ? "dark" : "light");
    }
    if (name == "scale_factor") return Json(scale);
    if (name == "inner_position" || name == "outer_position") {
        // Before the window is realised there is no place on screen to ask for, so the answer is
        // 0, 0 and not an error.
        if (!gdk) return position_json(0, 0);
        // The inner position is the origin of the window's own surface; the outer one below
        // includes the frame drawn by the window manager.
        if (name == "inner_position") {
            int x = 0, y = 0;
            gdk_window_get_origin(gdk, &x, &y);
            return position_json(x * scale, y * scale);
        }
        GdkRectangle frame;
        gdk_window_get_frame_extents(gdk, &frame);
        return position_json(frame.x * scale, frame.y * scale);
    }
    if (name == "inner_size") {
        int width = 0, height = 0;
        gtk_window_get_size(gtk, &width, &height);
        return size_json(width * scale, height * scale);
    }
    if (name == "outer_size") {
        if (!gdk) return size_json(0, 0);
        GdkRectangle frame;
        gdk_window_get_frame_extents(gdk, &frame);
        return size_json(frame.width * scale, frame.height * scale);
    }
    if (name == "current_monitor") return monitor_json(monitor_of(w));
    if (name == "primary_monitor") return monitor_json(gdk_display_get_primary_monitor(gdk_display_get_default()));
    if (name == "available_monitors") {
        Json out = Json::array();
        GdkDisplay* display = gdk_display_get_default();
        for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
            out.push_back(monitor_json(gdk_display_get_monitor(display, i)));
        return out;
    }
    if (name == "monitor_from_point") {
        auto x = value_number(args, "x"), y = value_number(args, "y");
        if (!x || !y) return Error("monitor_from_point needs x and y");
        // The reverse conversion: the page sends device pixels and GDK wants logical units, so x
        // 3000 at scale 2 looks up 1500. The scale is the target window's, and fractions are cut
        // off.
        return monitor_json(gdk_display_get_monitor_at_point(gdk_display_get_default(), static_cast<int>(*x / scale),
                                                             static_cast<int>(*y / scale)));
    }
    if (name == "cursor_position") {
        GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
        int x = 0, y = 0;
        // Without a seat there is no pointer device, and the position stays 0, 0.
        if (seat) gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
        return position_json(x * scale, y * scale);
    }
    if (name == "get_all_windows") {
        Json out = Json::array();
        for (const auto& window : caller.shell().all_windows()) out.push_back(window->label());
        return out;
    }
    if (name == "is_always_on_top") return Json(w.state_always_on_top());
    // Fixed answers: neither property is looked up.
    if (name == "is_closable" || name == "is_minimizable") return Json(true);
    if (name == "is_decorated") return Json(static_cast<bool>(gtk_window_get_decorated(gtk)));
    if (name == "is_enabled") return Json(static_cast<bool>(gtk_widget_get_sensitive(widget)));
    if (name == "is_focused") return Json(w.state_focused());
    if (name == "is_fullscreen") return Json(w.state_fullscreen());
    // Both names rest on the resizable flag, the same one the maximise toggle tests.
    if (name == "is_maximizable" || name == "is_resizable")
        return Json(static_cast<bool>(gtk_window_get_resizable(gtk)));
    if (name == "is_maximized") return Json(w.state_maximized());
    if (name == "is_minimized") return Json(w.state_minimized());
    // GTK keeps the visible flag set while a window is minimised, so that state has to be ruled
    // out separately.
    if (name == "is_visible") return Json(static_cast<bool>(gtk_widget_get_visible(widget)) && !w.state_minimized());
    if (name == "internal_toggle_maximize") {
        // A window of fixed size is left alone, and the call still succeeds with null.
        if (gtk_window_get_resizable(gtk)) {
            if (w.state_maximized()) gtk_window_unmaximize(gtk);
            else gtk_window_maximize(gtk);
        }
        return Json(nullptr);
    }
    return Error("window|" + std::string(name) + " is not supported on this platform");
}

// Handles events between pages. Subscribing keeps no record here: "listen" hands the page's
// handler id back, or 0 without one, and "unlisten" just succeeds. Emitting passes the event to
// the shell's deliver, with null for a missing payload.
Result<Json> event_command(WebWindow& caller, std::string_view name, const Json& args) {
    if (name == "listen") {
        if (value_str(args, "event").empty()) return Error("listen needs an event name");
        auto id = value_i64(args, "handler");
        return Json(id.value_or(0));
    }
    // Answered before the event name is read, so this call needs none.
    if (name == "unlisten") return Json(nullptr);
    const Json* payload = member(args, "payload");
    std::string event = value_str(args, "event");
    if (event.empty()) return Error("emit needs an event name");
    if (name == "emit") {
        caller.shell().deliver("", event, payload ? *payload : Json(nullptr));
        return Json(nullptr);
    }
    if (name == "emit_to") {
        const Json* target = member(args, "target");
        std::string label;
        // The target may be a plain label or an object holding a "label".
        if (target && target->is_string()) label = target->get<std::string>();
        else label = value_str(target ? *target : Json(), "label");
        // "emit" passes an empty label to deliver, so an empty one here must be refused; otherwise
        // a missing target would turn into a plain emit.
        if (label.empty()) return Error("emit_to needs a target window");
        caller.shell().deliver(label, event, payload ? *payload : Json(nullptr));
        return Json(nullptr);
    }
    return Error("event|" + std::string(name) + " is not supported");
}

Result<Json> webview_command(WebWindow& caller, std::string_view name, const Json& args) {
    // Comes before the target lookup, so a label in the arguments plays no part. A window and its
    // view share one label, hence the same text twice.
    if (name == "get_all_webviews") {
        Json out = Json::array();
        for (const auto& window : caller.shell().all_windows())
            out.push_back(Json{{"label", window->label()}, {"windowLabel", window->label()}});
        return out;
    }
    auto target = target_window(caller, args);
    if (!target) return std::move(target).error();
    GtkWidget* view = GTK_WIDGET((*target)->view());
    int scale = gtk_widget_get_scale_factor(view);
    GtkAllocation allocation;
    gtk_widget_get_allocation(view, &allocation);
    // Taken from the view's allocation in its GTK parent, so this is a place inside the window and
    // not on the screen.
    if (name == "webview_position") return position_json(allocation.x * scale, allocation.y * scale);
    if (name == "webview_size") return size_json(allocation.width * scale, allocation.height * scale);
    if (name == "internal_toggle_devtools") {
        WebKitSettings* settings = webkit_web_view_get_settings((*target)->view());
        // The inspector works only with developer extras switched on, so the setting is made
        // before the inspector is used.
        webkit_settings_set_enable_developer_extras(settings, TRUE);
        WebKitWebInspector* inspector = webkit_web_view_get_inspector((*target)->view());
        // A view attached to the inspector is taken to mean that it is open, which turns the call
        // into a toggle.
        if (webkit_web_inspector_get_web_view(inspector)) webkit_web_inspector_close(inspector);
        else webkit_web_inspector_show(inspector);
        return Json(nullptr);
    }
    return Error("webview|" + std::string(name) + " is not supported");
}

// Answers from the program's identity and fixed values; no window is looked up, so a label has no
// effect.
Result<Json> app_command(WebWindow& caller, std::string_view name) {
    const auto& identity = caller.shell().context.identity;
    if (name == "name") return Json(identity.product_name);
    if (name == "version") return Json(identity.version.text());
    if (name == "identifier") return Json(identity.identifier);
    if (name == "bundle_type") return Json(nullptr);  // not installed from a bundle
    if (name == "shell_version") return Json(kShellVersion);
    if (name == "supports_multiple_windows") return Json(true);
    // Accepted with null and without effect, so that a page calling them gets no error.
    if (name == "register_listener" || name == "remove_listener") return Json(nullptr);
    return Error("app|" + std::string(name) + " is not supported");
}

// Hands addresses and folders to the desktop. The service must be switched on first. Opening an
// address then also depends on the permissions, which are asked with both the calling window's
// label and the address itself.
Result<Json> opener_command(WebWindow& caller, std::string_view name, const Json& args) {
    if (!caller.shell().opener_enabled) return Error("the opener service is not enabled");
    if (name == "open_url") {
        std::string url = value_str(args, "url");
        if (!caller.shell().context.permissions.allows_open_url(caller.label(), url))
            return Error("Not allowed to open url " + url);
        if (auto opened = caller.shell().open_with_desktop(url); !opened) return std::move(opened).error();
        return Json(nullptr);
    }
    if (name == "reveal_item_in_dir") {
        std::filesystem::path path = value_str(args, "path");
        std::error_code ec;
        // A relative path is refused, as its meaning would depend on the working directory. With
        // the error code, exists does not throw on a path it cannot examine but returns false,
        // which ends in the same error.
        if (!path.is_absolute() || !std::filesystem::exists(path, ec)) return Error("no such item: " + path.string());
        // The parent folder is opened and the item itself is not selected. g_filename_to_uri
        // escapes characters such as spaces and returns memory that must be freed.
        gchar* uri = g_filename_to_uri(path.parent_path().c_str(), nullptr, nullptr);
        if (!uri) return Error("cannot address " + path.string());
        auto opened = caller.shell().open_with_desktop(uri);
        // Freed before the result is tested, so both ways out release it.
        g_free(uri);
        if (!opened) return std::move(opened).error();
        return Json(nullptr);
    }
    return Error("opener|" + std::string(name) + " is not supported");
}

// The page's call, as the injected script sent it: {"cmd": name, "args": …}.
void take_call(WebWindow& window, const std::string& text, Reply reply) {
    auto call = parse_json_checked(text);
    const Json* cmd = call ? member(*call, "cmd") : nullptr;
    if (!cmd || !cmd->is_string() || cmd->get<std::string>().empty()) {
        // Text that is not JSON adds the parser's message; valid JSON without a non-empty text
        // "cmd" gets the bare one.
        reply->reject(call ? std::string("malformed call") : "malformed call: " + call.error().message());
        return;
    }
    std::string name = cmd->get<std::string>();
    const Json* args = member(*call, "args");

    // The "__velt|" names are tried first and do not go through the permission check. A new one
    // needs its own branch here, since any other name with this prefix ends in an error.
    if (name.rfind("__velt|", 0) == 0) {
        if (name != "__velt|start_drag") {
            reply->reject("unknown shell call " + name);
            return;
        }
        auto started = window.start_drag_from_press();
        if (started) reply->resolve(nullptr);
        else reply->reject(started.error().message());
        return;
    }

    if (context::is_shell_command(name)) {
        // Permission depends on the calling window's label, even when the arguments name another
        // window as target.
        if (!window.shell().context.permissions.allows(window.label(), name)) {
            reply->reject(name + " not allowed on window \"" + window.label() + "\"");
            return;
        }
        // Missing arguments become an empty object, so the command functions can read from it
        // without a test of their own.
        auto answer = run_shell_command(window, name, args ? *args : Json::object());
        if (answer) reply->resolve(*answer);
        else reply->reject(answer.error().message());
        return;
    }

    auto& invoke = window.shell().invoke;
    if (!invoke) {
        reply->reject("Command " + name + " not found");
        return;
    }
    std::optional<Json> call_args;
    // args points into the parsed call, which ends with this function, so the command gets a copy
    // that can outlive it.
    if (args) call_args = *args;
    // The callback owns a share of the reply, which keeps it open while the command runs. If the
    // callback is destroyed without being called, the last share to go answers "the call was
    // dropped".
    invoke(std::move(name), std::move(call_args), [reply](CallOutcome outcome) mutable {
        auto answer = [reply, outcome = std::move(outcome)] {
            if (outcome.rejected) reply->reject(outcome.rejection);
            else reply->resolve(outcome.value);
        };
        // Answering calls into WebKit, so a result that arrives on another thread is posted to the
        // GTK thread together with its share of the reply.
        if (on_main_thread()) answer();
        else post_to_main(std::move(answer));
    });
}

void take_page_call(WebWindow& window, JSCValue* value, Reply pending) {
    // Only the shell's own pages may call, whatever script asks.
    const char* uri = window.alive() ? webkit_web_view_get_uri(window.view()) : nullptr;
    if (!uri || !is_own_page(uri)) {
        pending->reject("calls are accepted only from the program's own pages");
        return;
    }
    // The injected script sends JSON as one text; other script values are refused and not
    // converted.
    if (!jsc_value_is_string(value)) {
        pending->reject("malformed call");
        return;
    }
    char* text = jsc_value_to_string(value);
    std::string call = text ? text : "";
    // The C string belongs to this function and has already been copied into call.
    g_free(text);
    take_call(window, call, std::move(pending));
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
    auto* window = static_cast<WebWindow*>(data);
    // A C signal handler: nothing may unwind into WebKit.
    try {
        // Workers hold the reply while a command runs; it still dies on
        // this thread, whichever copy goes last.
        Reply pending = main_thread_owned(new PendingReply(reply));
        // Two levels of catching: once the reply exists, a failure can be told to the page; the
        // outer level covers a failure before that, which can only be logged. A copy of pending is
        // passed on, so the handlers below still have one to answer with.
        try {
            take_page_call(*window, value, pending);
        } catch (const std::exception& e) {
            pending->reject(std::string("the call failed: ") + e.what());
        } catch (...) {
            pending->reject("the call failed");
        }
    } catch (...) {
        append_log("ERROR", "a page call could not be taken");
    }
    // Tells WebKit that the message is taken, even when its answer comes later.
    return TRUE;
}

}  // namespace

// Wraps the script in parentheses and calls it with its settings, as in
// (script)({"label":"main"}); the label goes through dump_json, so quotes or backslashes in it
// cannot break the script.
std::string bridge_script_for(const std::string& label) {
    return std::string("(") + kVeltBridgeScript + ")(" + dump_json(Json{{"label", label}}) + ");";
}

void install_bridge(WebWindow& window, WebKitUserContentManager* manager) {
    std::string script = bridge_script_for(window.label());
    // The script is injected only into top frames whose address matches this pattern. It runs at
    // document start, so the bridge is in place before the page's own scripts need it.
    std::string own_pages = std::string(kAssetOrigin) + "/*";
    const gchar* allow[] = {own_pages.c_str(), nullptr};
    WebKitUserScript* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                           WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(manager, user_script);
    // The manager keeps a reference of its own, so this one can go.
    webkit_user_script_unref(user_script);
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, "velt", nullptr);
    // The name after "::" must equal the handler name registered above, or no message arrives. The
    // window is passed as a bare pointer, so it must outlive the manager's signals.
    g_signal_connect(manager, "script-message-with-reply-received::velt", G_CALLBACK(on_script_message), &window);
}

// Splits at the first bar: "window|title" goes to window_command as "title". Without a bar both
// parts are the whole text, because npos + 1 is 0, and the call ends in an error. Permissions are
// checked by take_call beforehand and not here, so another caller must do that itself. The views
// point into command and are valid while it is.
Result<Json> run_shell_command(WebWindow& window, const std::string& command, const Json& args) {
    size_t bar = command.find('|');
    std::string_view group = std::string_view(command).substr(0, bar);
    std::string_view name = std::string_view(command).substr(bar + 1);
    if (group == "window") return window_command(window, name, args);
    if (group == "event") return event_command(window, name, args);
    if (group == "webview") return webview_command(window, name, args);
    if (group == "app") return app_command(window, name);
    if (group == "opener") return opener_command(window, name, args);
    if (group == "deep_link" && name == "get_current") {
        auto current = window.shell().deep_link.current();
        // When no deep link is held the page gets null, which is a normal answer and not an error.
        return current ? Json(*current) : Json(nullptr);
    }
    return Error(command + " is not supported by this shell");
}

}  // namespace tavrin::velt
