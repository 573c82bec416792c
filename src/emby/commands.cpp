#include "emby/commands.h"

namespace tavrin {

void install_emby_commands(CommandRegistry& registry) {}

}  // namespace tavrin
