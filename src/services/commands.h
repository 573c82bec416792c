#pragma once

#include "core/dispatch.h"

namespace tavrin {

// Installs the bodies of this subsystem's page commands.
void install_services_commands(CommandRegistry& registry);

}  // namespace tavrin
