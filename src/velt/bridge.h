#pragma once

// The page bridge of one window: the script injected into the shell's own
// pages and the script message handler that takes their calls. Program
// commands go to the shell's command handler; the shell's own commands
// ("group|command") are checked against the permission table and answered
// here. Internal to velt; GTK thread only.

#include <string>

#include "core/json_util.h"
#include "platform/result.h"

typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace tavrin::velt {

class WebWindow;

// The injected script for a window's pages.
std::string bridge_script_for(const std::string& label);

void install_bridge(WebWindow& window, WebKitUserContentManager* manager);

// Answers one shell command for a page of window.
Result<Json> run_shell_command(WebWindow& window, const std::string& command, const Json& args);

}  // namespace tavrin::velt
