#pragma once

// Internal state of the shell, shared by its implementation files. GTK
// objects here belong to the GTK thread; the window table is also read by
// other threads, under its mutex.

#include <atomic>
#include <map>
#include <mutex>

#include <glib.h>

#include "platform/unique_fd.h"
#include "velt/shell.h"

typedef struct _WebKitWebContext WebKitWebContext;

namespace tavrin::velt {

using platform::UniqueFd;

class WebWindow;

class DeepLinkService final : public DeepLink {
public:
    Result<void> register_scheme(std::string_view scheme) override;
    std::optional<std::vector<std::string>> current() const override;

    // Set before the loop starts.
    std::optional<DeepLinkConfig> config;
    std::vector<std::string> launch_args;  // the first instance's, program path first
    std::string product_name = "Tavrin";
    std::string desktop_id = "tavrin-handler.desktop";
};

struct Shell::Impl {
    Shell* shell = nullptr;
    context::AppContext context;

    InvokeHandler invoke;
    SetupHook setup;
    SecondInstanceCallback second_instance;
    bool opener_enabled = false;
    bool automation = false;
    DeepLinkService deep_link;

    std::mutex windows_mutex;
    std::map<std::string, std::shared_ptr<WebWindow>> windows;

    // GTK thread only.
    WebKitWebContext* web_context = nullptr;
    UniqueFd instance_listener;
    guint instance_source = 0;
    std::optional<Error> fatal;
    bool quitting = false;

    std::shared_ptr<WebWindow> find_window(const std::string& label);
    std::vector<std::shared_ptr<WebWindow>> all_windows();
    // GTK thread: builds a window of the context or of a command.
    Result<std::shared_ptr<WebWindow>> build_window(const WindowSpec& spec);
    void forget_window(const std::string& label);

    // GTK thread: the second launch's hand-over.
    void on_second_launch(const std::vector<std::string>& args, const std::string& cwd);
    // GTK thread: delivers {event, payload} to one window or all (target
    // empty).
    void deliver(const std::string& target, const std::string& event, const Json& payload);
    // GTK thread: opens an address with the desktop's default handler.
    Result<void> open_with_desktop(const std::string& address);
};

// Whether an address belongs to the shell's own asset origin.
bool is_own_page(std::string_view uri);

}  // namespace tavrin::velt
