/*
 * Decides which shell commands a window may call and which addresses it may open. A table holds
 * capabilities, each tying window labels to groups of commands and to address patterns; a query
 * skips those that do not name the window and succeeds on the first match in the others. Grants
 * only add up, since no entry can take a permission away, and whatever is not listed is refused.
 * Commands are compared as full "group|command" texts, the form in which group() stores them.
 */
#include "context/permissions.h"

#include <algorithm>
#include <initializer_list>

namespace tavrin::context {

namespace {

// Builds the full names once, so group("app", {"name"}) holds "app|name" and lookups need no
// joining.
PermissionGroup group(std::string name, std::initializer_list<const char*> commands) {
    PermissionGroup out{std::move(name), {}};
    // The prefix is read from out.name because the parameter was moved from on the line above.
    for (const char* command : commands) out.commands.push_back(out.name + "|" + command);
    return out;
}

// Labels must match exactly and patterns are not expanded, so a "*" here would only fit a window
// of that name.
bool applies_to(const Capability& capability, std::string_view window_label) {
    return std::find(capability.windows.begin(), capability.windows.end(), window_label) != capability.windows.end();
}

}  // namespace

PermissionTable::PermissionTable(std::vector<Capability> capabilities) : m_capabilities(std::move(capabilities)) {}

// An unknown window label and an unknown command both end in false; the caller cannot tell them
// apart.
bool PermissionTable::allows(std::string_view window_label, std::string_view command) const {
    for (const Capability& capability : m_capabilities) {
        if (!applies_to(capability, window_label)) continue;
        for (const PermissionGroup& g : capability.groups)
            if (std::find(g.commands.begin(), g.commands.end(), command) != g.commands.end()) return true;
    }
    return false;
}

// Needs two grants: the open_url command itself and a scope that fits the address. They are looked
// up separately, so they may come from different capabilities as long as both name the window.
bool PermissionTable::allows_open_url(std::string_view window_label, std::string_view url) const {
    if (!allows(window_label, "opener|open_url")) return false;
    for (const Capability& capability : m_capabilities) {
        if (!applies_to(capability, window_label)) continue;
        for (const std::string& scope : capability.opener_scopes)
            if (glob_match(scope, url)) return true;
    }
    return false;
}

// Lists the commands a window holds across its capabilities. Address scopes are not part of the
// result.
std::vector<std::string> PermissionTable::granted(std::string_view window_label) const {
    std::vector<std::string> out;
    for (const Capability& capability : m_capabilities) {
        if (!applies_to(capability, window_label)) continue;
        for (const PermissionGroup& g : capability.groups) out.insert(out.end(), g.commands.begin(), g.commands.end());
    }
    // Sorting has to come first because unique only drops equal neighbours, and two capabilities
    // may grant the same command.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

PermissionTable default_permissions() {
    Capability capability;
    capability.identifier = "default";
    // Both labels get the same commands and scopes; a window with another label gets nothing from
    // this table.
    capability.windows = {"main", "player"};
    capability.groups = {
        group("app", {"name", "version", "identifier", "bundle_type", "shell_version", "supports_multiple_windows",
                      "register_listener", "remove_listener"}),
        group("event", {"listen", "unlisten", "emit", "emit_to"}),
        group("window", {"title",
                         "theme",
                         "scale_factor",
                         "inner_position",
                         "outer_position",
                         "inner_size",
                         "outer_size",
                         "current_monitor",
                         "primary_monitor",
                         "available_monitors",
                         "monitor_from_point",
                         "cursor_position",
                         "get_all_windows",
                         "activity_name",
                         "scene_identifier",
                         "is_always_on_top",
                         "is_closable",
                         "is_decorated",
                         "is_enabled",
                         "is_focused",
                         "is_fullscreen",
                         "is_maximizable",
                         "is_maximized",
                         "is_minimizable",
                         "is_minimized",
                         "is_resizable",
                         "is_visible",
                         "internal_toggle_maximize"}),
        group("webview", {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"}),
        group("image", {"new", "from_bytes", "from_path", "rgba", "size"}),
        group("menu", {"new",
                       "append",
                       "prepend",
                       "insert",
                       "remove",
                       "remove_at",
                       "items",
                       "get",
                       "popup",
                       "create_default",
                       "set_as_app_menu",
                       "set_as_window_menu",
                       "text",
                       "set_text",
                       "is_enabled",
                       "set_enabled",
                       "set_accelerator",
                       "set_as_windows_menu_for_nsapp",
                       "set_as_help_menu_for_nsapp",
                       "is_checked",
                       "set_checked",
                       "set_icon"}),
        group("path",
              {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename", "is_absolute"}),
        group("resources", {"close"}),
        group("tray", {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title",
                       "set_visible", "set_temp_dir_path", "set_icon_as_template", "set_show_menu_on_left_click",
                       "set_icon_with_as_template"}),
        group("deep_link", {"get_current"}),
        group("opener", {"open_url", "reveal_item_in_dir"}),
    };
    capability.opener_scopes = {"mailto:*", "tel:*", "http://*", "https://*"};
    return PermissionTable({std::move(capability)});
}

// The bar is the separator that group() inserts, so a name without one cannot be in a table built
// from it.
bool is_shell_command(std::string_view name) { return name.find('|') != std::string_view::npos; }

// The pattern must cover the entire text. "*" stands for any run of characters, including none;
// every other character, "?" too, stands for itself.
bool glob_match(std::string_view pattern, std::string_view text) {
    // Iterative match with one back-track point: linear enough for the
    // short patterns used here and free of recursion.
    size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            // The star first takes nothing; its place and the text position are kept so that it
            // can take more later.
            star = p++;
            resume = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            // On a mismatch the latest star swallows one more character and matching restarts
            // behind it. With "a*c" and "abc", "b" fails against "c", resume moves from 1 to 2,
            // and "c" then matches. Earlier stars need no retry, as the latest one can absorb
            // whatever they would have.
            p = star + 1;
            t = ++resume;
        } else {
            // Without a star behind it, a mismatch cannot be repaired.
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // The text is used up here, so leftover pattern characters other than stars mean failure:
    // "mailto:*" fits "mailto:", but "tel:*" does not fit "tel".
    return p == pattern.size();
}

}  // namespace tavrin::context
