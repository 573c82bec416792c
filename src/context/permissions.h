#pragma once

// What the pages may ask of the shell itself. The program's own commands
// need no grant: any page of the program may call them. The shell's own
// commands ("group|command") are granted per window label by capabilities;
// everything not granted is refused. Notably no window-moving, -resizing,
// -showing, -dragging or -closing command is granted: those go through the
// program's own window commands and the drag regions.
//
// Threads: immutable data and pure functions.

#include <string>
#include <string_view>
#include <vector>

namespace tavrin::context {

struct PermissionGroup {
    std::string name;                   // "window", "opener", ...
    std::vector<std::string> commands;  // full names, "window|is_maximized"
};

struct Capability {
    std::string identifier;
    std::vector<std::string> windows;  // window labels
    std::vector<PermissionGroup> groups;
    // Address patterns ("https://*") a page may hand to the opener.
    std::vector<std::string> opener_scopes;
};

class PermissionTable {
public:
    explicit PermissionTable(std::vector<Capability> capabilities);

    // True when some capability applied to the window grants the command.
    bool allows(std::string_view window_label, std::string_view command) const;
    // True when the opener may open the address for a page of the window.
    bool allows_open_url(std::string_view window_label, std::string_view url) const;
    // Every command granted to the window, without duplicates, sorted.
    std::vector<std::string> granted(std::string_view window_label) const;

    const std::vector<Capability>& capabilities() const { return m_capabilities; }

private:
    std::vector<Capability> m_capabilities;
};

// The program's one capability, applied to the windows "main" and "player".
PermissionTable default_permissions();

// Shell-command names are "group|command"; names without the separator
// belong to the program.
bool is_shell_command(std::string_view name);

// "*" matches any run of characters (including none); everything else
// matches itself exactly.
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace tavrin::context
