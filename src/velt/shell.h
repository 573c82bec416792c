#pragma once

// velt: the program's desktop shell on GTK 3 and WebKitGTK 4.1.
//
// A Builder collects the services (single instance, opener, deep link), the
// command handler and the start-up hook; run() takes the application
// context and hands the calling thread to the GTK event loop. The Shell is
// the AppHandle the commands see: every window operation may be called from
// any thread and is carried out on the GTK thread (see main_thread.h).
//
// Pages reach the shell through an injected bridge: program commands go to
// the command handler, the shell's own "group|command" commands are checked
// against the context's permission table. Only pages of the shell's own
// asset scheme, in the main frame, can call either.
//
// What a page sees (injected at document start, own pages only, main frame):
//   window.__VELT_INTERNALS__  invoke(cmd, args?) -> Promise (rejects with the
//                              bare text), listen(event, handler) -> Promise
//                              of unlisten, once, dispatch, isDragTarget,
//                              metadata.currentWindow.label
//   window.__VELT__            core.invoke, event.{listen, once, emit, emitTo},
//                              window.getCurrentWindow() (isAlwaysOnTop, …),
//                              deepLink.{getCurrent, onOpenUrl},
//                              opener.{openUrl, revealItemInDir}, app.*
// Handlers get {event, payload, id}. Shell commands are "group|command"
// (e.g. "window|is_always_on_top" with {label}); the rest go to the
// program's command handler as (name, args) with args the page's argument
// object ({payload: …}) or none.
//
// This header includes no GTK or WebKit header.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/app_context.h"
#include "core/app_handle.h"
#include "core/dispatch.h"
#include "core/json_util.h"
#include "platform/result.h"

namespace tavrin::velt {

class Shell;

// The scheme the embedded front end is served on: "velt://localhost/…".
inline constexpr std::string_view kAssetScheme = "velt";
inline constexpr std::string_view kAssetOrigin = "velt://localhost";

// Runs on the GTK thread with a second launch's arguments (its program path
// first) and its working folder.
using SecondInstanceCallback =
    std::function<void(AppHandle& app, const std::vector<std::string>& args, const std::string& cwd)>;

// Takes one page call of a program command; must answer through resolve
// exactly once, from any thread. The GTK thread never waits for it.
using InvokeHandler =
    std::function<void(std::string command, std::optional<Json> args, std::function<void(CallOutcome)> resolve)>;

// Runs once on the GTK thread after the context's windows exist; an error
// stops the program.
using SetupHook = std::function<Result<void>(Shell& shell)>;

struct DeepLinkConfig {
    std::string scheme;  // e.g. "tavrin"
    // Addresses of a second launch that the program forwards by itself; the
    // service's own "deep-link://new-url" event leaves them out, so no
    // address ever reaches the page twice.
    std::function<bool(std::string_view address)> handled_by_program;
};

// The per-user registration of a URI scheme and the launch address.
class DeepLink {
public:
    virtual ~DeepLink() = default;
    // Writes the desktop entry for the scheme and makes it the user's
    // default handler.
    virtual Result<void> register_scheme(std::string_view scheme) = 0;
    // The scheme addresses the program itself was started with; nullopt
    // when there are none.
    virtual std::optional<std::vector<std::string>> current() const = 0;
};

class Shell final : public AppHandle {
public:
    ~Shell() override;

    std::shared_ptr<Window> get_window(const std::string& label) override;
    Result<std::shared_ptr<Window>> create_window(const WindowSpec& spec) override;
    Result<void> emit(const std::string& event, const Json& payload) override;
    std::filesystem::path resource_dir() const override;
    Result<void> open_url(const std::string& url) override;

    // Sends {event, payload} to the listeners of one window's page.
    Result<void> emit_to(const std::string& label, const std::string& event, const Json& payload);
    DeepLink& deep_link();
    const context::AppContext& context() const;

    struct Impl;
    Impl& impl() { return *m_impl; }

private:
    friend class Builder;
    Shell();
    std::unique_ptr<Impl> m_impl;
};

class Builder {
public:
    Builder();
    ~Builder();

    Builder& single_instance(SecondInstanceCallback callback);
    Builder& opener();
    Builder& deep_link(DeepLinkConfig config);
    Builder& invoke_handler(InvokeHandler handler);
    Builder& setup(SetupHook hook);
    // WebDriver automation: lets WebKitWebDriver drive the main window.
    // Only the test build offers a switch for it.
    Builder& automation(bool enabled);

    // The application handle, usable before run (for the command handler).
    std::shared_ptr<Shell> shell() const { return m_shell; }

    // Runs the event loop until the last window is gone. args are the
    // process's arguments, program path first. Returns the exit code (0
    // also when a second launch handed its arguments to the running
    // instance), or the error that stopped the program.
    Result<int> run(context::AppContext context, std::vector<std::string> args);

private:
    std::shared_ptr<Shell> m_shell;
};

}  // namespace tavrin::velt
