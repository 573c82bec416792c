#pragma once

// The bodies of the media-server page commands, the rows of
// emby_command_rows. Each runs on a runtime worker, reads
// the settings afresh and answers a response envelope. A body with a
// payload record gets it already read (emby/payloads.h,
// emby/login_payload.h).

#include "core/dispatch.h"
#include "emby/login_payload.h"
#include "emby/payloads.h"

namespace tavrin {

Json login_emby(CommandContext& ctx, const LoginPayload& login);
Json test_emby_login(CommandContext& ctx, const LoginPayload& login);
Json probe_server_stats(CommandContext& ctx, const ServerStatsPayload& payload);

Json get_emby_library_items(CommandContext& ctx, const LibraryItemsPayload& payload);
Json search_emby(CommandContext& ctx, const SearchPayload& payload);
Json get_emby_categories(CommandContext& ctx);

Json set_favorite(CommandContext& ctx, const FavoritePayload& payload);
Json set_played_state(CommandContext& ctx, const PlayedStatePayload& payload);
Json clear_resume(CommandContext& ctx, const ItemPayload& payload);
Json create_playlist(CommandContext& ctx, const NewPlaylistPayload& payload);
Json add_to_playlist(CommandContext& ctx, const PlaylistAddPayload& payload);
Json add_to_watchlist(CommandContext& ctx, const ItemPayload& payload);

Json get_default_playlists(CommandContext& ctx);
Json get_emby_detail(CommandContext& ctx, const DetailPayload& payload);
Json report_playback(CommandContext& ctx, const PlaybackReportPayload& payload);

}  // namespace tavrin
