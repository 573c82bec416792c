/*
 * Ties the page's command names for TMDB images, Trakt, icon libraries and danmaku to the
 * functions that do the work. Each row holds a name, an argument kind and a small lambda that
 * takes what its command needs out of the context, so the command functions themselves need not
 * know about dispatch.
 */
#include "services/commands.h"

#include "services/danmaku.h"
#include "services/icon_library.h"
#include "services/tmdb_enrichment.h"
#include "services/trakt.h"
#include "services/trakt_calendar.h"

namespace tavrin {

// Only get_trakt_calendar takes no argument. The fetch_danmaku row passes the payload alone, so
// that command runs with the default DanmakuLimits.
std::vector<CommandSpec> services_command_rows() {
    constexpr ArgKind Value = ArgKind::Value;
    return {
        command_row("enrich_tmdb_images", Value,
                    [](CommandContext& c) { return enrich_tmdb_images_command(c.payload); }),
        command_row("enrich_tmdb_trend_assets", Value,
                    [](CommandContext& c) { return enrich_tmdb_trend_assets_command(c.payload); }),
        command_row("get_art_images", Value, [](CommandContext& c) { return get_art_images_command(c.payload); }),
        command_row("check_tmdb_connection", Value,
                    [](CommandContext& c) { return check_tmdb_connection_command(c.payload); }),
        command_row("get_trakt_calendar", ArgKind::None, [](CommandContext&) { return get_trakt_calendar_command(); }),
        command_row("open_trakt_auth", Value, [](CommandContext& c) { return open_trakt_auth_command(*c.app); }),
        command_row("complete_trakt_auth", Value,
                    [](CommandContext& c) { return complete_trakt_auth_command(c.payload); }),
        command_row("fetch_icon_library", Value,
                    [](CommandContext& c) { return fetch_icon_library_command(c.payload); }),
        command_row("fetch_danmaku", Value, [](CommandContext& c) { return fetch_danmaku_command(c.payload); }),
    };
}

}  // namespace tavrin
