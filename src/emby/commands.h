#pragma once

#include "core/dispatch.h"

namespace tavrin {

// Installs the bodies of this subsystem's page commands.
void install_emby_commands(CommandRegistry& registry);

}  // namespace tavrin
