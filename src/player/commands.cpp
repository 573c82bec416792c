/*
 * Builds the table that ties the page's command names to the player's functions. A row joins a
 * name and an argument kind to a small handler, which passes the shared state, and where needed
 * the payload and the app, to the function that does the work.
 */
#include "player/commands.h"

#include "player/player_control.h"
#include "player/player_session.h"
#include "player/player_state.h"

namespace tavrin {

// Handlers that use state capture the pointer by value, so the PlayerState lives at least as long
// as the rows, even after the caller has dropped its own pointer.
std::vector<CommandSpec> player_command_rows(std::shared_ptr<PlayerState> state) {
    constexpr ArgKind Value = ArgKind::Value;
    return {
        // The page's picker for the player program: there is no file dialog
        // here, so the answer is always "no choice" and mpvPath stays as stored.
        command_row("select_mpv", ArgKind::None, [](CommandContext&) -> Json { return ""; }),
        command_row("play_external", Value,
                    [state](CommandContext& c) { return play_external(*c.app, *state, c.payload); }),
        command_row("open_player_window", Value,
                    [state](CommandContext& c) { return open_player_window(c.app, state, c.payload); }),
        command_row("player_get_payload", ArgKind::None,
                    [state](CommandContext&) { return player_get_payload(*state); }),
        command_row("player_switch_media", Value,
                    [state](CommandContext& c) { return player_switch_media(*state, c.payload); }),
        command_row("player_command", Value, [state](CommandContext& c) { return player_command(*state, c.payload); }),
        command_row("player_mpv_control", Value,
                    [state](CommandContext& c) { return player_mpv_control(*state, c.payload); }),
        command_row("player_window_control", Value,
                    [state](CommandContext& c) { return player_window_control(c.app, state, c.payload); }),
    };
}

}  // namespace tavrin
