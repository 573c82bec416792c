#include "services/commands.h"

#include "services/danmaku.h"
#include "services/icon_library.h"
#include "services/tmdb_enrichment.h"
#include "services/trakt.h"
#include "services/trakt_calendar.h"

namespace tavrin {

void install_services_commands(CommandRegistry& registry) {
    using Body = std::function<Json(CommandContext&)>;
    registry.set_body("enrich_tmdb_images",
                      Body([](CommandContext& c) { return enrich_tmdb_images_command(c.payload); }));
    registry.set_body("enrich_tmdb_trend_assets",
                      Body([](CommandContext& c) { return enrich_tmdb_trend_assets_command(c.payload); }));
    registry.set_body("get_art_images", Body([](CommandContext& c) { return get_art_images_command(c.payload); }));
    registry.set_body("check_tmdb_connection",
                      Body([](CommandContext& c) { return check_tmdb_connection_command(c.payload); }));
    registry.set_body("get_trakt_calendar", Body([](CommandContext&) { return get_trakt_calendar_command(); }));
    registry.set_body("open_trakt_auth", Body([](CommandContext& c) { return open_trakt_auth_command(*c.app); }));
    registry.set_body("complete_trakt_auth",
                      Body([](CommandContext& c) { return complete_trakt_auth_command(c.payload); }));
    registry.set_body("fetch_icon_library",
                      Body([](CommandContext& c) { return fetch_icon_library_command(c.payload); }));
    registry.set_body("fetch_danmaku", Body([](CommandContext& c) { return fetch_danmaku_command(c.payload); }));
}

}  // namespace tavrin
