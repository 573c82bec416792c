// The start-up baseline: the least a desktop program can do to show the
// built page — one GTK window holding one WebKitGTK view with the toolkit's
// defaults, the page served from the same embedded table under the same
// address the program uses (velt://localhost/index.html), secure and CORS
// enabled as the page's module script needs. No bridge, no
// settings, no single-instance check, no context thread.
//
// The window has the main window's size and placement (1440 x 920,
// undecorated, centred), so both fill the same pixels of the screen.
//
//   bare_window           the page
//   bare_window --blank   the same window and view with nothing loaded: the
//                         start-up probe learns a blank view's colours from it
//   bare_window --still   the same window and view with a still page of
//                         static text: the idle benchmark's floor, what a
//                         web view costs when nothing on it moves
#include <cstring>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "context/assets.h"

namespace {

void serve(WebKitURISchemeRequest* request, gpointer) {
    GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_NONE, nullptr);
    std::string path = uri ? g_uri_get_path(uri) : "";
    if (uri) g_uri_unref(uri);
    const auto* entry = tavrin::context::find_asset(tavrin::context::embedded_assets(), path);
    auto bytes = entry ? tavrin::context::decompress_asset(*entry) : tavrin::Result<std::string>(tavrin::Error("none"));
    if (!bytes) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    std::string body = std::move(bytes).value();
    gsize length = body.size();
    GBytes* data = g_bytes_new_take(g_memdup2(body.data(), length), length);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
    g_bytes_unref(data);
    std::string type(tavrin::context::content_type_for(entry->path));
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(length), type.c_str());
    g_object_unref(stream);
}

}  // namespace

int main(int argc, char** argv) {
    bool blank = argc > 1 && std::strcmp(argv[1], "--blank") == 0;
    bool still = argc > 1 && std::strcmp(argv[1], "--still") == 0;
    gtk_init(&argc, &argv);
    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(context, "velt", serve, nullptr, nullptr);
    // The built page loads its module script with CORS: without these the
    // scheme's script would not run and the page would stay empty.
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "velt");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "velt");

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1440, 920);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

    GtkWidget* view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    if (still)
        webkit_web_view_load_html(WEBKIT_WEB_VIEW(view),
                                  "<!doctype html><html><body style=\"margin:0;background:#101114;color:#eee;"
                                  "font:16px sans-serif\"><h1 style=\"margin:120px\">Still page</h1></body></html>",
                                  nullptr);
    else if (!blank) webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "velt://localhost/index.html");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
