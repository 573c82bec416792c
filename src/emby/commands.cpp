#include "emby/commands.h"

#include "emby/bodies.h"
#include "emby/home.h"

namespace tavrin {

void install_emby_commands(CommandRegistry& registry) {
    using Body = Json (*)(CommandContext&);
    const std::pair<const char*, Body> bodies[] = {
        {"login_emby", login_emby},
        {"test_emby_login", test_emby_login},
        {"probe_server_stats", probe_server_stats},
        {"get_emby_library_items", get_emby_library_items},
        {"search_emby", search_emby},
        {"get_emby_categories", get_emby_categories},
        {"set_favorite", set_favorite},
        {"set_played_state", set_played_state},
        {"clear_resume", clear_resume},
        {"create_playlist", create_playlist},
        {"add_to_playlist", add_to_playlist},
        {"add_to_watchlist", add_to_watchlist},
        {"get_default_playlists", get_default_playlists},
        {"get_emby_detail", get_emby_detail},
        {"report_playback", report_playback},
    };
    for (const auto& [name, body] : bodies) registry.set_body(name, std::function<Json(CommandContext&)>(body));
    install_home_commands(registry);
}

}  // namespace tavrin
