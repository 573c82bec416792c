// The program's entry. Until the desktop shell is wired in, it only checks
// that the command table builds.
#include <cstdio>

#include "main/command_table.h"

int main() {
    auto registry = tavrin::build_command_registry();
    std::printf("tavrin: %zu commands registered\n", registry->commands().size());
    return 0;
}
