#include "velt/shell.h"

#include <fcntl.h>
#include <unistd.h>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "core/runtime.h"
#include "platform/environment.h"
#include "platform/paths.h"
#include "velt/desktop_entry.h"
#include "velt/main_thread.h"
#include "velt/rendering.h"
#include "velt/single_instance.h"
#include "velt/web_window.h"

namespace tavrin::velt {

bool is_own_page(std::string_view uri) {
    std::string prefix = std::string(kAssetOrigin) + "/";
    return uri.rfind(prefix, 0) == 0;
}

// ---- deep link ------------------------------------------------------------

namespace {

bool has_scheme(std::string_view address, std::string_view scheme) {
    if (address.size() <= scheme.size() || address[scheme.size()] != ':') return false;
    for (size_t i = 0; i < scheme.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(address[i])) != std::tolower(static_cast<unsigned char>(scheme[i])))
            return false;
    return true;
}

std::vector<std::string> scheme_addresses(const std::vector<std::string>& args, std::string_view scheme) {
    std::vector<std::string> out;
    for (size_t i = 1; i < args.size(); ++i)
        if (has_scheme(args[i], scheme)) out.push_back(args[i]);
    return out;
}

}  // namespace

Result<void> DeepLinkService::register_scheme(std::string_view scheme) {
    if (scheme.empty()) return Error("no scheme to register");
    auto dirs = xdg_dirs();
    if (!dirs) return std::move(dirs).error();
    std::error_code ec;
    auto executable = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return Error("cannot locate the program: " + ec.message());
    SchemeHandler handler{std::string(scheme), desktop_id, product_name, executable};
    auto written = register_scheme_handler(handler, *dirs);
    if (!written) return std::move(written).error();
    return {};
}

std::optional<std::vector<std::string>> DeepLinkService::current() const {
    if (!config) return std::nullopt;
    auto addresses = scheme_addresses(launch_args, config->scheme);
    if (addresses.empty()) return std::nullopt;
    return addresses;
}

// ---- the shell's state ------------------------------------------------------

std::shared_ptr<WebWindow> Shell::Impl::find_window(const std::string& label) {
    std::lock_guard lock(windows_mutex);
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<WebWindow>> Shell::Impl::all_windows() {
    std::lock_guard lock(windows_mutex);
    std::vector<std::shared_ptr<WebWindow>> out;
    for (auto& [label, window] : windows) out.push_back(window);
    return out;
}

Result<std::shared_ptr<WebWindow>> Shell::Impl::build_window(const WindowSpec& spec) {
    if (!web_context) return Error("the shell is not running");
    if (find_window(spec.label)) return Error("a window labelled " + spec.label + " already exists");
    auto window = WebWindow::create(*this, spec);
    if (!window) return std::move(window).error();
    std::lock_guard lock(windows_mutex);
    windows[spec.label] = *window;
    return *window;
}

void Shell::Impl::forget_window(const std::string& label) {
    bool none_left = false;
    {
        std::lock_guard lock(windows_mutex);
        windows.erase(label);
        none_left = windows.empty();
    }
    // Like any desktop program: the last window closed ends it, and so does
    // the main window, which is the program (a player window left behind
    // would play on with nothing to return to).
    if ((none_left || label == "main") && !quitting) {
        quitting = true;
        gtk_main_quit();
    }
}

void Shell::Impl::deliver(const std::string& target, const std::string& event, const Json& payload) {
    std::string message = dump_json(Json{{"event", event}, {"payload", payload}});
    for (auto& window : all_windows())
        if (target.empty() || window->label() == target) window->deliver(message);
}

Result<void> Shell::Impl::open_with_desktop(const std::string& address) {
    std::string uri = address;
    if (!address.empty() && address[0] == '/') {
        gchar* file_uri = g_filename_to_uri(address.c_str(), nullptr, nullptr);
        if (!file_uri) return Error("cannot address " + address);
        uri = file_uri;
        g_free(file_uri);
    }
    // GIO starts the desktop's handler directly (no shell), closing every
    // descriptor above the standard three in the child.
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
        std::string text = error ? error->message : "no handler";
        if (error) g_error_free(error);
        return Error("cannot open " + uri + ": " + text);
    }
    return {};
}

void Shell::Impl::on_second_launch(const std::vector<std::string>& args, const std::string& cwd) {
    if (second_instance) second_instance(*shell, args, cwd);
    if (!deep_link.config) return;
    // The program's own callback forwards some addresses itself; the rest
    // of the scheme's addresses come as the deep-link service's event.
    std::vector<std::string> rest;
    for (auto& address : scheme_addresses(args, deep_link.config->scheme))
        if (!deep_link.config->handled_by_program || !deep_link.config->handled_by_program(address))
            rest.push_back(address);
    if (!rest.empty()) deliver("", "deep-link://new-url", Json(rest));
}

// ---- Shell --------------------------------------------------------------------

Shell::Shell() : m_impl(std::make_unique<Impl>()) { m_impl->shell = this; }
Shell::~Shell() = default;

std::shared_ptr<Window> Shell::get_window(const std::string& label) { return m_impl->find_window(label); }

Result<std::shared_ptr<Window>> Shell::create_window(const WindowSpec& spec) {
    Impl* impl = m_impl.get();
    return call_on_main<std::shared_ptr<Window>>([impl, spec]() -> Result<std::shared_ptr<Window>> {
        auto window = impl->build_window(spec);
        if (!window) return std::move(window).error();
        return std::shared_ptr<Window>(*window);
    });
}

Result<void> Shell::emit(const std::string& event, const Json& payload) { return emit_to("", event, payload); }

Result<void> Shell::emit_to(const std::string& label, const std::string& event, const Json& payload) {
    Impl* impl = m_impl.get();
    auto deliver = [impl, label, event, payload] { impl->deliver(label, event, payload); };
    if (on_main_thread()) deliver();
    else if (!post_to_main(std::move(deliver))) return Error("the shell has stopped");
    return {};
}

std::filesystem::path Shell::resource_dir() const {
    auto dir = platform::executable_dir();
    std::error_code ec;
    auto installed = dir.parent_path() / "share" / "tavrin";
    if (!std::filesystem::exists(dir / "mpv", ec) && std::filesystem::is_directory(installed, ec)) return installed;
    return dir;
}

Result<void> Shell::open_url(const std::string& url) {
    Impl* impl = m_impl.get();
    return call_on_main<void>([impl, url] { return impl->open_with_desktop(url); });
}

DeepLink& Shell::deep_link() { return m_impl->deep_link; }
const context::AppContext& Shell::context() const { return m_impl->context; }

// ---- the asset scheme -------------------------------------------------------

namespace {

void serve_asset_or_throw(WebKitURISchemeRequest* request, Shell::Impl* impl);

// WebKit calls this from C: a failure answers the request, it never unwinds.
void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
    try {
        serve_asset_or_throw(request, static_cast<Shell::Impl*>(data));
    } catch (...) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "the asset could not be served");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
    }
}

void serve_asset_or_throw(WebKitURISchemeRequest* request, Shell::Impl* impl) {
    GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_NONE, nullptr);
    const char* host = uri ? g_uri_get_host(uri) : nullptr;
    std::string path = uri ? g_uri_get_path(uri) : "";
    bool own_host = host && std::string_view(host) == "localhost";
    if (uri) g_uri_unref(uri);

    const context::AssetEntry* entry = own_host ? context::find_asset(impl->context.assets, path) : nullptr;
    Result<std::string> bytes = entry ? context::decompress_asset(*entry) : Result<std::string>(Error("not found"));
    int status = bytes ? 200 : (entry ? 500 : 404);
    std::string body = bytes ? std::move(bytes).value() : std::string();
    gsize length = body.size();
    GBytes* gbytes = g_bytes_new_take(g_memdup2(body.data(), length), length);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(gbytes);
    g_bytes_unref(gbytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(length));
    webkit_uri_scheme_response_set_status(
        response, status, status == 200 ? "OK" : (status == 404 ? "Not Found" : "Internal Server Error"));
    std::string type = entry ? std::string(context::content_type_for(entry->path)) : "text/plain";
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

void setup_web_context(Shell::Impl& impl) {
    // Read by the web processes, which inherit this environment; set before
    // the first of them starts.
    // The programs the shell starts itself (mpv) see each variable as the
    // user left it: unset.
    auto set_for_web_processes = [](const char* name, const char* value) {
        g_setenv(name, value, TRUE);
        platform::set_env_override(name, std::nullopt);
    };
    if (rendering_choice().path == RenderingPath::SkiaCpu && !platform::env("WEBKIT_SKIA_ENABLE_CPU_RENDERING"))
        set_for_web_processes("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1");
    if (rendering_choice().rasterise_on_drawing_thread) set_for_web_processes("LP_NUM_THREADS", "0");
    // glibc raises its mmap threshold to the largest block freed so far,
    // after which the pages' big buffers (decoded pictures, painted tiles,
    // textures) come from its arenas, and what they leave free there is
    // rarely given back: the main window's web process held some 100 MB
    // more after an hour's browsing than with a fixed threshold, at which
    // every block that large is mapped alone and unmapped when freed.
    if (!platform::env("GLIBC_TUNABLES")) set_for_web_processes("GLIBC_TUNABLES", "glibc.malloc.mmap_threshold=131072");
    // Ephemeral: the memory cache below must not become a disk cache, for
    // the server's picture addresses carry the account's access token and
    // would be kept in the clear under the user's cache folder. The page
    // keeps nothing in the browser's storage that must outlive the program.
    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    impl.web_context = context;
    webkit_web_context_register_uri_scheme(context, std::string(kAssetScheme).c_str(), serve_asset, &impl, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kAssetScheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kAssetScheme).c_str());
    // A moderate memory cache: the home page is built anew on every return
    // to it and shows the same pictures again. Without a cache each return
    // fetched and decoded every picture afresh, and the web process kept
    // most of what it had decoded before (measured: the main window's web
    // process doubled over 200 rounds of home, detail and back with
    // photographs as pictures); with this one it holds within a tenth.
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);

    if (impl.automation) {
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(context, "automation-started",
                         G_CALLBACK((+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
                             auto* shell = static_cast<Shell::Impl*>(data);
                             WebKitApplicationInfo* info = webkit_application_info_new();
                             webkit_application_info_set_name(info, shell->context.identity.package_name.c_str());
                             const auto& v = shell->context.identity.version;
                             webkit_application_info_set_version(info, v.major, v.minor, v.patch);
                             webkit_automation_session_set_application_info(session, info);
                             webkit_application_info_unref(info);
                             g_signal_connect(
                                 session, "create-web-view",
                                 G_CALLBACK(+[](WebKitAutomationSession*, gpointer data) -> WebKitWebView* {
                                     auto* shell = static_cast<Shell::Impl*>(data);
                                     auto main = shell->find_window("main");
                                     return main && main->alive() ? main->view() : nullptr;
                                 }),
                                 shell);
                         })),
                         &impl);
    }
}

// Libraries started during GTK's and WebKit's set-up (the accessibility
// bus launcher, random sources) leave a few descriptors inheritable. Nothing
// of ours relies on inheriting one, so every descriptor above the standard
// three is made close-on-exec: mpv and the desktop's handlers get nothing.
void mark_descriptors_close_on_exec() {
    std::error_code ec;
    std::vector<int> fds;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        int fd = std::atoi(entry.path().filename().c_str());
        if (fd > 2) fds.push_back(fd);
    }
    for (int fd : fds) {
        int flags = ::fcntl(fd, F_GETFD);
        if (flags >= 0 && !(flags & FD_CLOEXEC)) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
}

gboolean on_instance_socket(gint fd, GIOCondition, gpointer data) {
    auto* impl = static_cast<Shell::Impl*>(data);
    while (true) {
        UniqueFd peer = accept_peer(fd);
        if (!peer.valid()) break;
        // Reading waits on the peer: a worker does it, the GTK thread only
        // gets the finished hand-over.
        int raw = peer.release();
        spawn([impl, raw] {
            UniqueFd connection(raw);
            auto handover = receive_handover(connection.get(), std::chrono::seconds(5));
            if (!handover) {
                std::fprintf(stderr, "tavrin: second launch ignored: %s\n", handover.error().message().c_str());
                return;
            }
            post_to_main([impl, handover = std::move(handover).value()] {
                impl->on_second_launch(handover.args, handover.cwd);
            });
        });
    }
    return G_SOURCE_CONTINUE;
}

}  // namespace

// ---- Builder ------------------------------------------------------------------

Builder::Builder() : m_shell(new Shell()) {}
Builder::~Builder() = default;

Builder& Builder::single_instance(SecondInstanceCallback callback) {
    m_shell->impl().second_instance = std::move(callback);
    if (!m_shell->impl().second_instance) m_shell->impl().second_instance = [](AppHandle&, const auto&, const auto&) {};
    return *this;
}

Builder& Builder::opener() {
    m_shell->impl().opener_enabled = true;
    return *this;
}

Builder& Builder::deep_link(DeepLinkConfig config) {
    m_shell->impl().deep_link.config = std::move(config);
    return *this;
}

Builder& Builder::invoke_handler(InvokeHandler handler) {
    m_shell->impl().invoke = std::move(handler);
    return *this;
}

Builder& Builder::setup(SetupHook hook) {
    m_shell->impl().setup = std::move(hook);
    return *this;
}

Builder& Builder::automation(bool enabled) {
    m_shell->impl().automation = enabled;
    return *this;
}

Result<int> Builder::run(context::AppContext context, std::vector<std::string> args) {
    Shell::Impl& impl = m_shell->impl();
    impl.context = std::move(context);
    impl.deep_link.launch_args = args;
    impl.deep_link.product_name = impl.context.identity.product_name;
    impl.deep_link.desktop_id = impl.context.identity.package_name + "-handler.desktop";

    // A second launch hands over and ends before it touches the display.
    if (impl.second_instance) {
        auto socket = instance_socket_path(impl.context.identity.identifier);
        if (!socket) return Error("single instance: " + socket.error().message());
        std::error_code ec;
        auto cwd = std::filesystem::current_path(ec);
        auto role = claim_instance(*socket, Handover{args, cwd.string()}, impl.instance_listener);
        if (!role) return Error("single instance: " + role.error().message());
        if (*role == InstanceRole::Forwarded) return 0;
    }

    // X11 first: the player's video surface needs it (XWayland will do).
    gdk_set_allowed_backends("x11,*");
    int argc = 1;
    std::string program = args.empty() ? std::string("tavrin") : args[0];
    char* argv_storage[] = {program.data(), nullptr};
    char** argv = argv_storage;
    if (!gtk_init_check(&argc, &argv)) return Error("cannot open the display");
    g_set_prgname(impl.context.identity.package_name.c_str());
    g_set_application_name(impl.context.identity.product_name.c_str());
    mark_main_thread();
    setup_web_context(impl);
    mark_descriptors_close_on_exec();

    if (impl.instance_listener.valid())
        impl.instance_source = g_unix_fd_add(impl.instance_listener.get(), G_IO_IN, on_instance_socket, &impl);

    // Once the loop runs: the context's windows, then the start-up hook.
    post_to_main([this, &impl] {
        for (const WindowSpec& spec : impl.context.windows) {
            auto window = impl.build_window(spec);
            if (!window) {
                impl.fatal = Error("cannot create window " + spec.label, window.error());
                impl.quitting = true;
                gtk_main_quit();
                return;
            }
        }
        mark_descriptors_close_on_exec();
        if (impl.setup) {
            auto done = impl.setup(*m_shell);
            if (!done) {
                impl.fatal =
                    Error("Failed to setup app: error encountered during setup hook: " + done.error().message());
                impl.quitting = true;
                gtk_main_quit();
            }
        }
    });

    gtk_main();

    mark_main_loop_stopped();
    if (impl.instance_source) g_source_remove(impl.instance_source);
    impl.instance_source = 0;
    if (impl.instance_listener.valid()) {
        if (auto socket = instance_socket_path(impl.context.identity.identifier)) ::unlink(socket->c_str());
        impl.instance_listener.reset();
    }
    // Dropped work tells its waiting callers that the shell has stopped.
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
    if (impl.fatal) return *impl.fatal;
    return 0;
}

}  // namespace tavrin::velt
