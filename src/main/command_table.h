#pragma once

#include <memory>

#include "core/dispatch.h"

namespace tavrin {

// The registry with every subsystem's command bodies installed.
std::shared_ptr<CommandRegistry> build_command_registry();

}  // namespace tavrin
