// The program's entry: configures the desktop shell (single instance,
// opener, deep link, the command handler, the player state and the start-up
// hook), has the application context built on a thread of its own, and
// hands the main thread to the shell's event loop.
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "context/app_context.h"
#include "core/dispatch.h"
#include "core/time_limits.h"
#include "main/command_table.h"
#include "main/shell_wiring.h"
#ifdef TAVRIN_AUTOMATION
#include "main/test_time_scale.h"
#endif
#include "platform/environment.h"
#include "player/mpv_launcher.h"
#include "player/player_state.h"
#include "velt/shell.h"

namespace {

constexpr size_t kContextStack = 8 * 1024 * 1024;
constexpr const char* kContextThreadName = "generated velt context creation";
constexpr int kPanicExit = 101;

#ifdef TAVRIN_AUTOMATION
// Only the test build knows this switch: it lets WebKitWebDriver drive the
// main window.
constexpr const char* kAutomationSwitch = "--velt-automation";
#endif

struct ContextJob {
    std::optional<tavrin::context::AppContext> context;
    std::string error;
};

void* build_context(void* data) {
    auto* job = static_cast<ContextJob*>(data);
    try {
        auto context = tavrin::context::generate_context();
        if (context) job->context = std::move(context).value();
        else job->error = context.error().chain();
    } catch (const std::exception& e) {
        job->error = e.what();
    } catch (...) {
        job->error = "unknown failure";
    }
    return nullptr;
}

[[noreturn]] void stop(const std::string& message, int code) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(nullptr);
    std::_Exit(code);
}

// The application context is built on a thread of its own with an 8 MiB
// stack and joined before the shell runs; a failure ends the process.
tavrin::context::AppContext make_context_on_thread() {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kContextStack);
    ContextJob job;
    pthread_t thread;
    if (pthread_create(&thread, &attributes, build_context, &job) != 0)
        stop("unable to create thread with 8MiB stack", kPanicExit);
    pthread_attr_destroy(&attributes);
    // Linux keeps 15 bytes of a thread name.
    char short_name[16] = {};
    std::memcpy(short_name, kContextThreadName, sizeof short_name - 1);
    pthread_setname_np(thread, short_name);
    pthread_join(thread, nullptr);
    if (!job.context) {
        if (!job.error.empty()) std::fprintf(stderr, "tavrin: %s\n", job.error.c_str());
        stop("the generated Velt `Context` panicked during creation", kPanicExit);
    }
    return std::move(*job.context);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    bool automation = false;
#ifdef TAVRIN_AUTOMATION
    for (auto it = args.begin(); it != args.end();) {
        if (*it == kAutomationSwitch) {
            automation = true;
            it = args.erase(it);
        } else {
            ++it;
        }
    }
    tavrin::scale_time_limits_from_environment();
#endif

    // The shell and its three services, in this order: the single-instance
    // guard, the URL and file opener, the deep-link service.
    tavrin::velt::Builder builder;
    builder.automation(automation)
        .single_instance(tavrin::on_second_instance)
        .opener()
        .deep_link({std::string(tavrin::kUriScheme), tavrin::is_oauth_return_address});

    // The command handler over the 41 commands; the player's commands share
    // the program's one player state.
    auto player_state = tavrin::make_player_state();
    auto dispatcher =
        std::make_shared<tavrin::Dispatcher>(tavrin::build_command_registry(player_state), builder.shell());
    builder.invoke_handler([dispatcher](std::string command, std::optional<tavrin::Json> call_args,
                                        std::function<void(tavrin::CallOutcome)> resolve) {
        dispatcher->handle(std::move(command), std::move(call_args), std::move(resolve));
    });

    // The start-up hook registers the URI scheme for this user.
    builder.setup([](tavrin::velt::Shell& shell) -> tavrin::Result<void> {
        return shell.deep_link().register_scheme(tavrin::kUriScheme);
    });

    // The context, then the shell's event loop on this thread.
    auto context = make_context_on_thread();
    auto ran = builder.run(std::move(context), std::move(args));
    // No mpv outlives the program, whichever window closed last.
    tavrin::stop_mpv(*player_state);
    if (!ran) stop("error while running Tavrin: " + ran.error().message(), kPanicExit);
    // Commands may still run on the runtime's workers; ending here without
    // static destructors keeps them from racing the process's teardown.
    std::fflush(nullptr);
    std::_Exit(*ran);
}
