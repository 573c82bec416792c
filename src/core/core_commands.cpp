// The page commands the core answers itself.
#include <filesystem>

#include "core/dispatch.h"
#include "core/envelope.h"
#include "core/log.h"
#include "core/settings_store.h"
#include "platform/opener.h"
#include "platform/private_file.h"
#include "platform/read_file.h"

namespace tavrin {
namespace {

// Unlike the commands that report failure inside a resolved reply, a failed write rejects the
// call. On success the page gets the value write_config returned, which need not be taken as equal
// to what it sent.
CallOutcome save_settings(CommandContext& ctx) {
    auto written = write_config(ctx.payload);
    if (!written) return CallOutcome::reject(written.error().message());
    return CallOutcome::resolve(std::move(written).value());
}

// Window results are discarded: an unknown action, a missing window or a failed operation is still
// answered with the same ok reply.
Json main_window_control(CommandContext& ctx) {
    std::string action;
    // The action may come as a bare string, "close", or inside an object, {"action": "close"}.
    if (ctx.payload.is_string()) action = ctx.payload.get<std::string>();
    else action = value_str(ctx.payload, "action");

    if (auto window = ctx.app ? ctx.app->get_window("main") : nullptr) {
        if (action == "close") {
            (void)window->request_close();
        } else if (action == "minimize") {
            (void)window->minimize();
        } else if (action == "maximize") {
            // "maximize" is a toggle. If the state cannot be queried the window is maximized, as
            // if it had been in its normal size.
            auto maximized = window->is_maximized();
            if (maximized && *maximized) (void)window->unmaximize();
            else (void)window->maximize();
        }
    }
    return ok("Window command handled.", nullptr);
}

// Copies the logs, with secrets masked, to the configured folder or else the log folder itself,
// then opens that folder on the desktop. Failures come back as a resolved fail reply.
Json open_log_directory(CommandContext&) {
    Json settings = read_config_stored();
    auto data_dir = app_data_dir();
    if (!data_dir) return fail("Log directory unavailable: " + data_dir.error().message());
    auto logs = *data_dir / "logs";
    if (auto made = create_private_dir(logs); !made)
        return fail("Failed to create log directory: " + made.error().message());

    std::filesystem::path target = logs;
    std::string configured = trim(value_str(settings, "logExportDir"));
    if (!configured.empty()) target = configured;
    std::error_code ec;
    std::filesystem::create_directories(target, ec);
    // The error code decides, not the return value, which is false also when the directory already
    // exists.
    if (ec) return fail("Failed to create export directory: " + ec.message());

    // Taken once before the loop, so the files of one export share a prefix.
    std::string stamp = local_time_text("%Y%m%d-%H%M%S");
    std::vector<std::string> secrets = settings_secrets(normalized_config(settings));
    Json files = Json::array();
    for (const std::string& name : log_file_names()) {
        auto source = logs / name;
        if (!std::filesystem::is_regular_file(source, ec)) continue;
        // The prefix also keeps the copy apart from its source when target is the log folder;
        // without it the masked text would replace the live log.
        auto copy = target / (stamp + "-" + name);
        // The copies leave the private folder: no token or key goes with them.
        // A log that cannot be read is exported empty.
        auto read = platform::read_file(source);
        std::string text = read && *read ? std::move(**read) : std::string();
        // A copy that cannot be written is left out of the reported list, and the export goes on
        // with the next log.
        if (platform::write_private_file(copy, mask_secrets(text, secrets))) files.push_back(copy.string());
    }
    append_log("INFO", "Logs exported: count=" + std::to_string(files.size()) + " target=" + target.string());
    if (auto opened = platform::open_with_desktop(target.string()); !opened)
        return fail("Failed to open log directory: " + opened.error().message());
    return ok("Log directory opened.", Json{{"path", target.string()}, {"files", files}});
}

}  // namespace

// get_settings and save_settings are plain CommandSpec rows because they can reject; command_row
// is for bodies that put their failures into the JSON they return.
std::vector<CommandSpec> core_command_rows() {
    return {
        // A file that cannot be read must not look like empty settings: the
        // page would save those defaults over the user's servers.
        CommandSpec{"get_settings", ArgKind::None,
                    [](CommandContext&) {
                        auto read = read_config_for_page();
                        if (!read) return CallOutcome::reject(read.error().message());
                        return CallOutcome::resolve(std::move(read).value());
                    }},
        CommandSpec{"save_settings", ArgKind::Value, save_settings},
        command_row("main_window_control", ArgKind::Value, main_window_control),
        command_row("open_log_directory", ArgKind::None, open_log_directory),
    };
}

}  // namespace tavrin
