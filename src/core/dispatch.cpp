/*
 * Looks up page commands by name and runs their bodies on runtime workers. Dispatcher::handle
 * finds the row in the registry, checks that a value command carries its payload, runs the body
 * and passes the outcome to the resolver; call wraps handle in a future for callers that want to
 * wait. Exceptions from a body become rejections. The helpers above build the error texts that
 * typed payload readers return.
 */
#include "core/dispatch.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <future>

#include "core/envelope.h"
#include "core/runtime.h"
#include "core/server_health.h"

namespace tavrin {
namespace {

// How a typed JSON reader names the value it found instead of the type it
// wanted.
std::string describe_value(const Json& v) {
    // The wording depends on the stored JSON type: 5 is described as "integer `5`", true as
    // "boolean `true`", while arrays and objects are named without their contents.
    switch (v.type()) {
        case Json::value_t::null: return "unit value";
        case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
        case Json::value_t::number_integer: return "integer `" + std::to_string(v.get<int64_t>()) + "`";
        case Json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<uint64_t>()) + "`";
        case Json::value_t::number_float: {
            std::string text = dump_json(v);
            return "floating point `" + text + "`";
        }
        case Json::value_t::string: return "string " + dump_json(v);
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        default: return "value";
    }
}

}  // namespace

// For the number 5 and "a string" the text is "invalid type: integer `5`, expected a string".
Error invalid_type(const Json& v, const char* expected) {
    return Error("invalid type: " + describe_value(v) + ", expected " + expected);
}

// Three results are possible: a string, an empty optional for a permitted null, or an error.
// Callers must tell the last two apart, since an absent field is a success.
Result<std::optional<std::string>> read_text_field(const Json& v, bool required) {
    if (v.is_string()) return std::optional<std::string>(v.get<std::string>());
    if (v.is_null() && !required) return std::optional<std::string>();
    return invalid_type(v, "a string");
}

CommandSpec command_row(std::string name, ArgKind arg, std::function<Json(CommandContext&)> body) {
    return CommandSpec{std::move(name), arg,
                       [body = std::move(body)](CommandContext& ctx) { return CallOutcome::resolve(body(ctx)); }};
}

CallOutcome payload_rejection(const std::string& name, const Error& error) {
    return CallOutcome::reject("invalid args `payload` for command `" + name + "`: " + error.message());
}

// Compares each name with those before it. Aborting at construction makes a duplicate visible at
// startup; otherwise find would always return the first row and the second could not be reached.
CommandRegistry::CommandRegistry(std::vector<CommandSpec> rows) : m_commands(std::move(rows)) {
    for (size_t i = 0; i < m_commands.size(); ++i) {
        for (size_t j = 0; j < i; ++j) {
            if (m_commands[j].name != m_commands[i].name) continue;
            std::fprintf(stderr, "tavrin: two commands named %s\n", m_commands[i].name.c_str());
            std::abort();
        }
    }
}

// The pointer refers to an element of m_commands, which does not change after construction, and is
// valid as long as the registry lives.
const CommandSpec* CommandRegistry::find(std::string_view name) const {
    for (const auto& spec : m_commands)
        if (spec.name == name) return &spec;
    return nullptr;
}

Dispatcher::Dispatcher(std::shared_ptr<const CommandRegistry> registry, std::shared_ptr<AppHandle> app)
    : m_registry(std::move(registry)), m_app(std::move(app)) {}

void Dispatcher::handle(std::string name, std::optional<Json> args, Resolver resolver) const {
    const CommandSpec* spec = m_registry->find(name);
    if (!spec) {
        // An unknown name is answered on the calling thread, before handle returns; no task is
        // started.
        resolver(CallOutcome::reject("Command " + name + " not found"));
        return;
    }
    // The registry outlives every task; keep it alive explicitly anyway.
    auto registry = m_registry;
    auto app = m_app;
    // The task captures no pointer to the Dispatcher. spec is a bare pointer into the registry, so
    // the captured shared_ptr is what keeps it valid.
    spawn([spec, registry, app, name = std::move(name), args = std::move(args),
           resolver = std::move(resolver)]() mutable {
        // Each call learns about its servers afresh.
        ServerHealthScope health(std::make_shared<ServerHealth>());
        CallOutcome outcome;
        try {
            CommandContext ctx{name, nullptr, app};
            bool runnable = true;
            if (spec->arg == ArgKind::Value) {
                const Json* payload = args ? member(*args, "payload") : nullptr;
                if (!payload) {
                    // Worded like a payload that a reader refused, so the page sees one form of
                    // message for both cases.
                    outcome = payload_rejection(name, Error("command " + name + " missing required key payload"));
                    runnable = false;
                } else {
                    ctx.payload = *payload;
                }
            }
            // The body runs inside the try block, so whatever it throws still leads to an answer.
            if (runnable) outcome = spec->body(ctx);
        } catch (const std::exception& e) {
            outcome = CallOutcome::reject(std::string("command ") + name + " failed: " + e.what());
        } catch (...) {
            outcome = CallOutcome::reject("command " + name + " failed");
        }
        // Called outside the try block: an exception from the resolver itself must not lead to a
        // second answer.
        resolver(std::move(outcome));
    });
}

CallOutcome Dispatcher::call(std::string name, std::optional<Json> args) const {
    // Shared because std::function needs a copyable callable and a promise can only be moved.
    auto promise = std::make_shared<std::promise<CallOutcome>>();
    auto future = promise->get_future();
    handle(std::move(name), std::move(args),
           [promise](CallOutcome outcome) { promise->set_value(std::move(outcome)); });
    return future.get();
}

}  // namespace tavrin
