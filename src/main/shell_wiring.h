#pragma once

// The two pieces of start-up code the shell calls back: the second-instance
// callback, which forwards OAuth return addresses of a later launch to the
// pages and brings the main window forward, and the start-up hook, which
// registers the "tavrin" URI scheme for the current user.

#include <string>
#include <string_view>
#include <vector>

#include "core/app_handle.h"
#include "platform/result.h"

namespace tavrin {

inline constexpr std::string_view kOAuthReturnPrefix = "tavrin://oauth/trakt";
inline constexpr std::string_view kUriScheme = "tavrin";

// The arguments that begin with the OAuth return prefix (exact bytes), in
// their order; everything else, the program path included, is dropped.
std::vector<std::string> oauth_return_addresses(const std::vector<std::string>& args);

bool is_oauth_return_address(std::string_view address);

// Emits "deep-link" with the kept addresses (when any), then shows and
// focuses the main window; failures are ignored. The working folder is not
// used.
void on_second_instance(AppHandle& app, const std::vector<std::string>& args, const std::string& cwd);

}  // namespace tavrin
