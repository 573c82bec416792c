#pragma once

#include <memory>

#include "core/dispatch.h"

namespace tavrin {

struct PlayerState;

// The program's 41 page commands in registration order, each subsystem's
// rows with their bodies; the player's commands act on state.
std::shared_ptr<CommandRegistry> build_command_registry(std::shared_ptr<PlayerState> state);

}  // namespace tavrin
