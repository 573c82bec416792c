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

struct Entry {
    const char* name;
    ArgKind arg;
};

// Registration order is part of the contract with the page.
constexpr Entry kCommands[] = {
    {"get_settings", ArgKind::None},
    {"save_settings", ArgKind::Value},
    {"select_mpv", ArgKind::None},
    {"login_emby", ArgKind::Login},
    {"test_emby_login", ArgKind::Login},
    {"get_emby_home", ArgKind::None},
    {"get_emby_categories", ArgKind::None},
    {"enrich_tmdb_images", ArgKind::Value},
    {"enrich_tmdb_trend_assets", ArgKind::Value},
    {"get_emby_library_items", ArgKind::Value},
    {"get_emby_detail", ArgKind::Value},
    {"get_art_images", ArgKind::Value},
    {"search_emby", ArgKind::Value},
    {"search_emby_aggregated", ArgKind::Value},
    {"get_default_playlists", ArgKind::None},
    {"get_aggregated_continue_watching", ArgKind::None},
    {"get_aggregated_favorites", ArgKind::None},
    {"get_aggregated_resource_candidates", ArgKind::Value},
    {"set_favorite", ArgKind::Value},
    {"create_playlist", ArgKind::Value},
    {"add_to_playlist", ArgKind::Value},
    {"add_to_watchlist", ArgKind::Value},
    {"clear_resume", ArgKind::Value},
    {"set_played_state", ArgKind::Value},
    {"probe_server_stats", ArgKind::Value},
    {"fetch_icon_library", ArgKind::Value},
    {"check_tmdb_connection", ArgKind::Value},
    {"get_trakt_calendar", ArgKind::None},
    {"open_trakt_auth", ArgKind::Value},
    {"complete_trakt_auth", ArgKind::Value},
    {"play_external", ArgKind::Value},
    {"open_player_window", ArgKind::Value},
    {"main_window_control", ArgKind::Value},
    {"player_get_payload", ArgKind::None},
    {"player_switch_media", ArgKind::Value},
    {"player_command", ArgKind::Value},
    {"report_playback", ArgKind::Value},
    {"player_mpv_control", ArgKind::Value},
    {"player_window_control", ArgKind::Value},
    {"open_log_directory", ArgKind::None},
    {"fetch_danmaku", ArgKind::Value},
};

// How a typed JSON reader names the value it found instead of the type it
// wanted.
std::string describe_value(const Json& v) {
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

Error invalid_type(const Json& v, const char* expected) {
    return Error("invalid type: " + describe_value(v) + ", expected " + expected);
}

// Reads one field: required strings refuse null; optional ones take null
// as absent.
Result<std::optional<std::string>> read_text_field(const Json& v, bool required) {
    if (v.is_string()) return std::optional<std::string>(v.get<std::string>());
    if (v.is_null() && !required) return std::optional<std::string>();
    return invalid_type(v, "a string");
}

Result<LoginPayload> read_login_sequence(const Json& list) {
    static const char* kFields[] = {"serverUrl", "username", "password", "serverId", "lineId"};
    LoginPayload out;
    std::optional<std::string>* optional_slots[] = {&out.server_id, &out.line_id};
    std::string* required_slots[] = {&out.server_url, &out.username, &out.password};
    if (list.size() > 5)
        return Error("invalid length " + std::to_string(list.size()) + ", expected fewer elements in array");
    for (size_t i = 0; i < 5; ++i) {
        if (i >= list.size()) {
            if (i < 3)
                return Error("invalid length " + std::to_string(list.size()) +
                             ", expected struct LoginPayload with 5 elements");
            break;
        }
        auto read = read_text_field(list[i], i < 3);
        if (!read) return std::move(read).error();
        if (i < 3) *required_slots[i] = **read;
        else *optional_slots[i - 3] = *read;
    }
    (void)kFields;
    return out;
}

}  // namespace

Result<LoginPayload> read_login_payload(const Json& value) {
    if (value.is_array()) return read_login_sequence(value);
    if (!value.is_object()) return invalid_type(value, "struct LoginPayload");

    LoginPayload out;
    std::optional<std::string> server_url, username, password;
    // The object's own (sorted) order decides which wrong value is named
    // first; missing fields are reported after every present key passed.
    for (auto it = value.begin(); it != value.end(); ++it) {
        const std::string& key = it.key();
        bool required = key == "serverUrl" || key == "username" || key == "password";
        bool optional = key == "serverId" || key == "lineId";
        if (!required && !optional) continue;
        auto read = read_text_field(*it, required);
        if (!read) return std::move(read).error();
        if (key == "serverUrl") server_url = *read;
        else if (key == "username") username = *read;
        else if (key == "password") password = *read;
        else if (key == "serverId") out.server_id = *read;
        else out.line_id = *read;
    }
    if (!server_url) return Error("missing field `serverUrl`");
    if (!username) return Error("missing field `username`");
    if (!password) return Error("missing field `password`");
    out.server_url = std::move(*server_url);
    out.username = std::move(*username);
    out.password = std::move(*password);
    return out;
}

CommandRegistry::CommandRegistry() {
    for (const auto& entry : kCommands) {
        std::string name = entry.name;
        m_commands.push_back({name, entry.arg, [name](CommandContext&) {
                                  return CallOutcome::resolve(fail(name + " is not built yet."));
                              }});
    }
}

void CommandRegistry::set_body(std::string_view name, CommandBody body) {
    for (auto& spec : m_commands) {
        if (spec.name == name) {
            spec.body = std::move(body);
            return;
        }
    }
    std::fprintf(stderr, "tavrin: no command named %.*s\n", static_cast<int>(name.size()), name.data());
    std::abort();
}

void CommandRegistry::set_body(std::string_view name, std::function<Json(CommandContext&)> body) {
    set_body(name, CommandBody([body = std::move(body)](CommandContext& ctx) {
                 return CallOutcome::resolve(body(ctx));
             }));
}

const CommandSpec* CommandRegistry::find(std::string_view name) const {
    for (const auto& spec : m_commands)
        if (spec.name == name) return &spec;
    return nullptr;
}

Dispatcher::Dispatcher(std::shared_ptr<const CommandRegistry> registry, std::shared_ptr<AppHandle> app,
                       std::shared_ptr<PlayerState> state)
    : m_registry(std::move(registry)), m_app(std::move(app)), m_state(std::move(state)) {}

void Dispatcher::handle(std::string name, std::optional<Json> args, Resolver resolver) const {
    const CommandSpec* spec = m_registry->find(name);
    if (!spec) {
        resolver(CallOutcome::reject("Command " + name + " not found"));
        return;
    }
    // The registry outlives every task; keep it alive explicitly anyway.
    auto registry = m_registry;
    auto app = m_app;
    auto state = m_state;
    spawn([spec, registry, app, state, name = std::move(name), args = std::move(args),
           resolver = std::move(resolver)]() mutable {
        // Each call learns about its servers afresh.
        ServerHealthScope health(std::make_shared<ServerHealth>());
        CallOutcome outcome;
        try {
            CommandContext ctx{name, nullptr, std::nullopt, app, state};
            bool runnable = true;
            if (spec->arg != ArgKind::None) {
                const Json* payload = args ? member(*args, "payload") : nullptr;
                if (!payload) {
                    outcome = CallOutcome::reject("invalid args `payload` for command `" + name + "`: command " +
                                                  name + " missing required key payload");
                    runnable = false;
                } else if (spec->arg == ArgKind::Login) {
                    auto login = read_login_payload(*payload);
                    if (!login) {
                        outcome = CallOutcome::reject("invalid args `payload` for command `" + name +
                                                      "`: " + login.error().message());
                        runnable = false;
                    } else {
                        ctx.login = std::move(login).value();
                        ctx.payload = *payload;
                    }
                } else {
                    ctx.payload = *payload;
                }
            }
            if (runnable) outcome = spec->body(ctx);
        } catch (const std::exception& e) {
            outcome = CallOutcome::reject(std::string("command ") + name + " failed: " + e.what());
        } catch (...) {
            outcome = CallOutcome::reject("command " + name + " failed");
        }
        resolver(std::move(outcome));
    });
}

CallOutcome Dispatcher::call(std::string name, std::optional<Json> args) const {
    auto promise = std::make_shared<std::promise<CallOutcome>>();
    auto future = promise->get_future();
    handle(std::move(name), std::move(args), [promise](CallOutcome outcome) { promise->set_value(std::move(outcome)); });
    return future.get();
}

}  // namespace tavrin
