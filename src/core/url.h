#pragma once

// A small URL parser after the WHATWG rules, enough for logging and address
// checks: scheme, credentials, host (lower-cased for the special schemes),
// port, path ("/" when empty for special schemes), query and fragment.

#include <optional>
#include <string>
#include <string_view>

namespace tavrin {

struct ParsedUrl {
    std::string scheme;  // lower case, without ":"
    std::string username;
    std::string password;
    std::string host;  // "" when the address has none
    std::optional<uint16_t> port;
    std::string path;
    std::optional<std::string> query;     // without "?"
    std::optional<std::string> fragment;  // without "#"
};

std::optional<ParsedUrl> parse_url(std::string_view text);
bool is_special_scheme(std::string_view scheme);

}  // namespace tavrin
