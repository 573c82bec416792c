#include "main/command_table.h"

#include "emby/commands.h"
#include "player/commands.h"
#include "services/commands.h"

namespace tavrin {

std::shared_ptr<CommandRegistry> build_command_registry() {
    auto registry = std::make_shared<CommandRegistry>();
    install_core_commands(*registry);
    install_emby_commands(*registry);
    install_services_commands(*registry);
    install_player_commands(*registry);
    return registry;
}

}  // namespace tavrin
