#pragma once

#include <vector>

#include "core/dispatch.h"

namespace tavrin {

// The rows of this subsystem's page commands, the home page's among them.
std::vector<CommandSpec> emby_command_rows();

}  // namespace tavrin
