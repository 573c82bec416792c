#include "player/commands.h"

namespace tavrin {

void install_player_commands(CommandRegistry& registry) {}

}  // namespace tavrin
