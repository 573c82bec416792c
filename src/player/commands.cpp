#include "player/commands.h"

#include "player/player_control.h"
#include "player/player_session.h"
#include "player/player_state.h"

namespace tavrin {

void install_player_commands(CommandRegistry& registry) {
    using Body = std::function<Json(CommandContext&)>;
    registry.set_body("play_external", Body([](CommandContext& c) { return play_external(*c.app, *c.state, c.payload); }));
    registry.set_body("open_player_window",
                      Body([](CommandContext& c) { return open_player_window(c.app, c.state, c.payload); }));
    registry.set_body("player_get_payload", Body([](CommandContext& c) { return player_get_payload(*c.state); }));
    registry.set_body("player_switch_media",
                      Body([](CommandContext& c) { return player_switch_media(*c.state, c.payload); }));
    registry.set_body("player_command", Body([](CommandContext& c) { return player_command(*c.state, c.payload); }));
    registry.set_body("player_mpv_control",
                      Body([](CommandContext& c) { return player_mpv_control(*c.state, c.payload); }));
    registry.set_body("player_window_control",
                      Body([](CommandContext& c) { return player_window_control(c.app, c.state, c.payload); }));
}

}  // namespace tavrin
