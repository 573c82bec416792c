#include "services/commands.h"

namespace tavrin {

void install_services_commands(CommandRegistry& registry) {}

}  // namespace tavrin
