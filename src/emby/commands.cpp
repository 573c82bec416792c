/*
 * Builds the table that ties page command names to the functions that run them. Login commands use
 * a typed row with their own reader, other commands with a payload go through payload_row, which
 * converts the JSON just before the body runs, and commands without one are added as plain rows.
 * The home page's rows are moved in last, so the caller receives a single list.
 */
#include "emby/commands.h"

#include "emby/bodies.h"
#include "emby/home.h"
#include "emby/login_payload.h"

namespace tavrin {
namespace {

// A value row whose payload is read into its record before the body runs.
// These readers take any JSON, so no call is refused for its payload.
template <typename Payload>
CommandSpec payload_row(const char* name, Json (*body)(CommandContext&, const Payload&)) {
    // The lambda holds body by value, a plain function pointer, so it stays usable after this call
    // returns. Payload is deduced from the body's own signature, so the record that is read
    // matches the one the body expects.
    return command_row(name, ArgKind::Value,
                       [body](CommandContext& ctx) { return body(ctx, ctx.payload.get<Payload>()); });
}

}  // namespace

std::vector<CommandSpec> emby_command_rows() {
    using Body = Json (*)(CommandContext&);
    std::vector<CommandSpec> rows = {
        typed_command_row<LoginPayload>("login_emby", read_login_payload, login_emby),
        typed_command_row<LoginPayload>("test_emby_login", read_login_payload, test_emby_login),
        payload_row("probe_server_stats", probe_server_stats),
        payload_row("get_emby_library_items", get_emby_library_items),
        payload_row("search_emby", search_emby),
        payload_row("set_favorite", set_favorite),
        payload_row("set_played_state", set_played_state),
        payload_row("clear_resume", clear_resume),
        payload_row("create_playlist", create_playlist),
        payload_row("add_to_playlist", add_to_playlist),
        payload_row("add_to_watchlist", add_to_watchlist),
        payload_row("get_emby_detail", get_emby_detail),
        payload_row("report_playback", report_playback),
    };
    const std::pair<const char*, Body> plain_rows[] = {
        {"get_emby_categories", get_emby_categories},
        {"get_default_playlists", get_default_playlists},
    };
    for (const auto& [name, body] : plain_rows) rows.push_back(command_row(name, ArgKind::None, body));
    for (CommandSpec& row : home_command_rows()) rows.push_back(std::move(row));
    return rows;
}

}  // namespace tavrin
