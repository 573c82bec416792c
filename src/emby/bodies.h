#pragma once

// The bodies of the media-server page commands, installed into the command
// registry by install_emby_commands. Each runs on a runtime worker, reads
// the settings afresh and answers a response envelope.

#include "core/dispatch.h"

namespace tavrin {

Json login_emby(CommandContext& ctx);
Json test_emby_login(CommandContext& ctx);
Json probe_server_stats(CommandContext& ctx);

Json get_emby_library_items(CommandContext& ctx);
Json search_emby(CommandContext& ctx);
Json get_emby_categories(CommandContext& ctx);

Json set_favorite(CommandContext& ctx);
Json set_played_state(CommandContext& ctx);
Json clear_resume(CommandContext& ctx);
Json create_playlist(CommandContext& ctx);
Json add_to_playlist(CommandContext& ctx);
Json add_to_watchlist(CommandContext& ctx);

Json get_default_playlists(CommandContext& ctx);
Json get_emby_detail(CommandContext& ctx);
Json report_playback(CommandContext& ctx);

}  // namespace tavrin
