#pragma once

#include <memory>
#include <vector>

#include "core/dispatch.h"

namespace tavrin {

struct PlayerState;

// The rows of this subsystem's page commands, each acting on state (the
// program's one PlayerState).
std::vector<CommandSpec> player_command_rows(std::shared_ptr<PlayerState> state);

}  // namespace tavrin
