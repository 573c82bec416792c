#pragma once

// The bodies of the media-server page commands, the rows of
// emby_command_rows. Each runs on a runtime worker, reads
// the settings afresh and answers a response envelope.

#include "core/dispatch.h"
#include "emby/login_payload.h"

namespace tavrin {

Json login_emby(CommandContext& ctx, const LoginPayload& login);
Json test_emby_login(CommandContext& ctx, const LoginPayload& login);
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
