#pragma once

// The player session: the current PlayerPayload in the payload slot, the
// window labelled "player", the metadata file the mpv scripts read, and the
// mpv drawn into that window. Opening prepares the media and restarts mpv;
// switching loads another file into the running mpv; closing empties the
// slot, destroys the window and stops mpv on a short-lived thread.
//
// Threads: the command bodies run on runtime workers; window work goes
// through the shell, which carries it to its GUI thread.

#include <filesystem>
#include <memory>

#include "core/app_handle.h"
#include "core/json_util.h"
#include "platform/result.h"
#include "player/player_state.h"

namespace tavrin {

// The player window's definition.
WindowSpec player_window_spec();

// Shows and focuses the existing player window, or creates it.
Result<std::shared_ptr<Window>> ensure_player_window(AppHandle& app);

// Writes the payload to "player-metadata.json" in the data folder (0600,
// replaced atomically) and gives its path.
Result<std::filesystem::path> write_player_metadata(const Json& payload);

// The loadfile command that replaces the playing file with url from its
// start, in the form the running mpv understands. It also clears the
// external subtitle list given on the command line: the track-select
// script adds the new media's own.
Json switch_loadfile_command(const std::string& url, const MpvDialect& dialect);

// Page command bodies.
Json open_player_window(const std::shared_ptr<AppHandle>& app, const std::shared_ptr<PlayerState>& state,
                        const Json& payload);
Json player_get_payload(PlayerState& state);
Json player_switch_media(PlayerState& state, const Json& payload);
Json player_window_control(const std::shared_ptr<AppHandle>& app, const std::shared_ptr<PlayerState>& state,
                           const Json& payload);
Json play_external(AppHandle& app, PlayerState& state, const Json& payload);

// The close action: empties the payload slot, destroys the player window
// and stops, on a thread of its own, the mpv recorded now (not one that a
// later open starts).
void close_player(AppHandle& app, const std::shared_ptr<PlayerState>& state);

}  // namespace tavrin
