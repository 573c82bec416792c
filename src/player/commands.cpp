#include "player/commands.h"

#include "player/player_control.h"
#include "player/player_state.h"

namespace tavrin {

void install_player_commands(CommandRegistry& registry) {
    using Body = std::function<Json(CommandContext&)>;
    registry.set_body("player_command", Body([](CommandContext& c) { return player_command(*c.state, c.payload); }));
    registry.set_body("player_mpv_control",
                      Body([](CommandContext& c) { return player_mpv_control(*c.state, c.payload); }));
}

}  // namespace tavrin
