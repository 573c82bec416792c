/*
 * Handles a later launch of the program by passing its OAuth return addresses to the pages and
 * raising the main window.
 */
#include "main/shell_wiring.h"

namespace tavrin {

// Searching backwards from position 0 can match only at the start, making this a prefix test.
bool is_oauth_return_address(std::string_view address) { return address.rfind(kOAuthReturnPrefix, 0) == 0; }

std::vector<std::string> oauth_return_addresses(const std::vector<std::string>& args) {
    std::vector<std::string> kept;
    for (const std::string& arg : args)
        if (is_oauth_return_address(arg)) kept.push_back(arg);
    return kept;
}

void on_second_instance(AppHandle& app, const std::vector<std::string>& args, const std::string&) {
    auto addresses = oauth_return_addresses(args);
    if (!addresses.empty()) (void)app.emit("deep-link", Json(addresses));
    if (auto main = app.get_window("main")) {
        (void)main->show();
        (void)main->focus();
    }
}

}  // namespace tavrin
