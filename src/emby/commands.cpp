#include "emby/commands.h"

#include "emby/bodies.h"
#include "emby/home.h"
#include "emby/login_payload.h"

namespace tavrin {

std::vector<CommandSpec> emby_command_rows() {
    using Body = Json (*)(CommandContext&);
    std::vector<CommandSpec> rows = {
        typed_command_row<LoginPayload>("login_emby", read_login_payload, login_emby),
        typed_command_row<LoginPayload>("test_emby_login", read_login_payload, test_emby_login),
    };
    const std::pair<const char*, Body> value_rows[] = {
        {"probe_server_stats", probe_server_stats},
        {"get_emby_library_items", get_emby_library_items},
        {"search_emby", search_emby},
        {"set_favorite", set_favorite},
        {"set_played_state", set_played_state},
        {"clear_resume", clear_resume},
        {"create_playlist", create_playlist},
        {"add_to_playlist", add_to_playlist},
        {"add_to_watchlist", add_to_watchlist},
        {"get_emby_detail", get_emby_detail},
        {"report_playback", report_playback},
    };
    for (const auto& [name, body] : value_rows) rows.push_back(command_row(name, ArgKind::Value, body));
    const std::pair<const char*, Body> plain_rows[] = {
        {"get_emby_categories", get_emby_categories},
        {"get_default_playlists", get_default_playlists},
    };
    for (const auto& [name, body] : plain_rows) rows.push_back(command_row(name, ArgKind::None, body));
    for (CommandSpec& row : home_command_rows()) rows.push_back(std::move(row));
    return rows;
}

}  // namespace tavrin
