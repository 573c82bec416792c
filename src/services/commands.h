#pragma once

#include <vector>

#include "core/dispatch.h"

namespace tavrin {

// The rows of this subsystem's page commands.
std::vector<CommandSpec> services_command_rows();

}  // namespace tavrin
