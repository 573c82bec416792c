#pragma once

// The command handler: the registry of the program's 41 page commands, the
// argument readers and the asynchronous dispatch. Subsystems fill in the
// bodies of their commands with CommandRegistry::set_body; a command whose
// body has not been installed answers a failure envelope saying so.
//
// Threads: handle() may be called from any thread and returns at once; the
// body runs on a runtime worker and the resolver is called from that worker.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_handle.h"
#include "core/json_util.h"
#include "platform/result.h"

namespace tavrin {

struct PlayerState;  // the playback engine's managed state

enum class ArgKind { None, Value, Login };

struct LoginPayload {
    std::string server_url;
    std::string username;
    std::string password;
    std::optional<std::string> server_id;
    std::optional<std::string> line_id;
};

// Reads a LoginPayload the way a strict typed JSON reader would; the error
// text is the reader's message ("missing field `serverUrl`", ...).
Result<LoginPayload> read_login_payload(const Json& value);

// What a command sees of its call.
struct CommandContext {
    std::string name;
    Json payload;                       // the `payload` of a value command; null otherwise
    std::optional<LoginPayload> login;  // set for login commands
    std::shared_ptr<AppHandle> app;     // never null
    std::shared_ptr<PlayerState> state; // never null when the program is wired up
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

struct CommandSpec {
    std::string name;
    ArgKind arg = ArgKind::None;
    CommandBody body;
};

class CommandRegistry {
public:
    // The 41 commands in registration order, each with its placeholder.
    CommandRegistry();

    // Replaces the body of a registered command. An unknown name is a
    // programming error and aborts.
    void set_body(std::string_view name, CommandBody body);
    // Convenience for the common case of a body that always resolves.
    void set_body(std::string_view name, std::function<Json(CommandContext&)> body);

    const CommandSpec* find(std::string_view name) const;
    const std::vector<CommandSpec>& commands() const { return m_commands; }

private:
    std::vector<CommandSpec> m_commands;
};

class Dispatcher {
public:
    using Resolver = std::function<void(CallOutcome)>;

    Dispatcher(std::shared_ptr<const CommandRegistry> registry, std::shared_ptr<AppHandle> app,
               std::shared_ptr<PlayerState> state);

    // Takes one page call: args is the call's argument object (nullopt when
    // the page sent none). Always answers through resolver, exactly once.
    void handle(std::string name, std::optional<Json> args, Resolver resolver) const;

    // The same, waiting for the answer; for tools and tests.
    CallOutcome call(std::string name, std::optional<Json> args = std::nullopt) const;

    const std::shared_ptr<AppHandle>& app() const { return m_app; }
    const std::shared_ptr<PlayerState>& state() const { return m_state; }

private:
    std::shared_ptr<const CommandRegistry> m_registry;
    std::shared_ptr<AppHandle> m_app;
    std::shared_ptr<PlayerState> m_state;
};

// The bodies of the core's own commands: get_settings, save_settings,
// select_mpv, main_window_control, open_log_directory.
void install_core_commands(CommandRegistry& registry);

}  // namespace tavrin
