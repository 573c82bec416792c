#pragma once

// The command handler: a registry of page commands (each a name, the kind
// of argument it takes and its body), the readers that typed payloads are
// built with, and the asynchronous dispatch. The registry knows no command
// of its own; the program's table is put together in src/main from the
// rows each subsystem exports.
//
// Threads: handle() may be called from any thread and returns at once; the
// body runs on a runtime worker and the resolver is called from that worker.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/app_handle.h"
#include "core/json_util.h"
#include "platform/result.h"

namespace tavrin {

// None: the call's arguments are not read. Value: the call must carry a
// `payload` member, which the body gets as it came.
enum class ArgKind { None, Value };

// What a command sees of its call.
struct CommandContext {
    std::string name;
    Json payload;                    // the `payload` of a value command; null otherwise
    std::shared_ptr<AppHandle> app;  // never null
};

// A command either resolves with a JSON value or rejects with a text.
struct CallOutcome {
    bool rejected = false;
    Json value;
    std::string rejection;

    static CallOutcome resolve(Json value) { return {false, std::move(value), {}}; }
    static CallOutcome reject(std::string text) { return {true, nullptr, std::move(text)}; }
};

using CommandBody = std::function<CallOutcome(CommandContext&)>;

// One row of a command table.
struct CommandSpec {
    std::string name;
    ArgKind arg = ArgKind::None;
    CommandBody body;
};

// A row whose body always resolves with the JSON it builds.
CommandSpec command_row(std::string name, ArgKind arg, std::function<Json(CommandContext&)> body);

// The rejection of a call whose payload the command's reader refused:
// "invalid args `payload` for command `{name}`: {the reader's message}".
CallOutcome payload_rejection(const std::string& name, const Error& error);

// A value row whose payload is read into a Payload record before the body
// runs; a payload the reader refuses rejects the call (payload_rejection)
// and the body does not run.
template <typename Payload>
CommandSpec typed_command_row(std::string name, Result<Payload> (*read)(const Json&),
                              std::function<Json(CommandContext&, const Payload&)> body) {
    return CommandSpec{name, ArgKind::Value, [read, body = std::move(body)](CommandContext& ctx) {
                           auto payload = read(ctx.payload);
                           if (!payload) return payload_rejection(ctx.name, payload.error());
                           return CallOutcome::resolve(body(ctx, *payload));
                       }};
}

// The texts of a strict typed JSON reader, for the readers of typed
// payloads: "invalid type: {what value was found}, expected {expected}".
Error invalid_type(const Json& value, const char* expected);
// One string field: a required one refuses null, an optional one takes
// null as absent.
Result<std::optional<std::string>> read_text_field(const Json& value, bool required);

class CommandRegistry {
public:
    // The rows in registration order. Two rows of one name are a
    // programming error and abort.
    explicit CommandRegistry(std::vector<CommandSpec> rows);

    const CommandSpec* find(std::string_view name) const;
    const std::vector<CommandSpec>& commands() const { return m_commands; }

private:
    std::vector<CommandSpec> m_commands;
};

class Dispatcher {
public:
    using Resolver = std::function<void(CallOutcome)>;

    Dispatcher(std::shared_ptr<const CommandRegistry> registry, std::shared_ptr<AppHandle> app);

    // Takes one page call: args is the call's argument object (nullopt when
    // the page sent none). Always answers through resolver, exactly once.
    void handle(std::string name, std::optional<Json> args, Resolver resolver) const;

    // The same, waiting for the answer; for tools and tests.
    CallOutcome call(std::string name, std::optional<Json> args = std::nullopt) const;

    const std::shared_ptr<AppHandle>& app() const { return m_app; }

private:
    std::shared_ptr<const CommandRegistry> m_registry;
    std::shared_ptr<AppHandle> m_app;
};

// The rows of the core's own commands: get_settings, save_settings,
// main_window_control, open_log_directory.
std::vector<CommandSpec> core_command_rows();

}  // namespace tavrin
