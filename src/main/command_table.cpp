/*
 * Merges the command rows of four subsystems into one registry whose order is set by the fixed
 * name list, not by the subsystems. Each name takes its row out of the collected parts, and
 * whatever is left over is then checked. A mismatch in either direction ends the process through
 * table_fault, so a registry is returned only when names and rows pair up.
 */
#include "main/command_table.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <utility>
#include <vector>

#include "emby/commands.h"
#include "player/commands.h"
#include "services/commands.h"

namespace tavrin {
namespace {

// Registration order is part of the contract with the page.
constexpr std::string_view kRegistrationOrder[] = {
    "get_settings",
    "save_settings",
    "select_mpv",
    "login_emby",
    "test_emby_login",
    "get_emby_home",
    "get_emby_categories",
    "enrich_tmdb_images",
    "enrich_tmdb_trend_assets",
    "get_emby_library_items",
    "get_emby_detail",
    "get_art_images",
    "search_emby",
    "search_emby_aggregated",
    "get_default_playlists",
    "get_aggregated_continue_watching",
    "get_aggregated_favorites",
    "get_aggregated_resource_candidates",
    "set_favorite",
    "create_playlist",
    "add_to_playlist",
    "add_to_watchlist",
    "clear_resume",
    "set_played_state",
    "probe_server_stats",
    "fetch_icon_library",
    "check_tmdb_connection",
    "get_trakt_calendar",
    "open_trakt_auth",
    "complete_trakt_auth",
    "play_external",
    "open_player_window",
    "main_window_control",
    "player_get_payload",
    "player_switch_media",
    "player_command",
    "report_playback",
    "player_mpv_control",
    "player_window_control",
    "open_log_directory",
    "fetch_danmaku",
};

// Because this never returns, callers may use the pointer they just tested. The name is printed
// with an explicit length, since a string_view need not end in a zero byte.
[[noreturn]] void table_fault(const char* what, std::string_view name) {
    std::fprintf(stderr, "tavrin: %s: %.*s\n", what, static_cast<int>(name.size()), name.data());
    std::abort();
}

}  // namespace

std::shared_ptr<CommandRegistry> build_command_registry(std::shared_ptr<PlayerState> state) {
    std::vector<std::vector<CommandSpec>> parts;
    parts.push_back(core_command_rows());
    parts.push_back(emby_command_rows());
    parts.push_back(services_command_rows());
    parts.push_back(player_command_rows(std::move(state)));
    // A row no order names, or a name no subsystem has a row for, is a
    // programming error: the program must not start with it.
    std::vector<CommandSpec> rows;
    size_t total = 0;
    for (const auto& part : parts) total += part.size();
    for (std::string_view name : kRegistrationOrder) {
        CommandSpec* found = nullptr;
        // The scan does not stop at a match: of two rows with the same name the last is taken, and
        // the earlier keeps its body for the leftover check to report.
        for (auto& part : parts)
            for (auto& row : part)
                if (row.body && row.name == name) found = &row;
        if (!found) table_fault("no subsystem has a command named", name);
        rows.push_back(std::move(*found));
        // An empty body marks the row as taken; a moved-from one is not sure to test empty. A name
        // listed twice therefore finds nothing the second time and aborts.
        found->body = nullptr;
    }
    // Moving rows out leaves the parts' sizes unchanged, so 42 collected rows against 41 names
    // shows up here.
    if (total != rows.size()) {
        for (const auto& part : parts)
            for (const auto& row : part)
                if (row.body) table_fault("no place in the registration order for the command", row.name);
    }
    return std::make_shared<CommandRegistry>(std::move(rows));
}

}  // namespace tavrin
