#pragma once

// A small URL parser after the WHATWG rules, enough for logging and address
// checks: scheme, credentials, host (lower-cased for the special schemes),
// port, path ("/" when empty for special schemes), query and fragment.
//
// Only absolute addresses parse: there is no base URL, so relative text
// ("/api", "example.com/x") is not a URL. Internationalised host names are
// lower-cased in the common scripts and written in Punycode; the full UTS 46
// mapping table is not applied.
//
// Pure functions; safe on any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin {

struct ParsedUrl {
    std::string scheme;    // lower case, without ":"
    std::string username;  // percent-encoded as in the serialised URL
    std::string password;
    std::string host;                     // "" when the address has none; IPv6 in brackets
    std::optional<uint16_t> port;         // absent when missing or the scheme's default
    std::string path;                     // serialised: "/a/b", or the opaque text of "mailto:x"
    std::optional<std::string> query;     // without "?"
    std::optional<std::string> fragment;  // without "#"
    bool has_host = false;                // an authority was given ("foo://" has one, empty)
    bool opaque_path = false;             // "mailto:x": no hierarchy in the path

    // The URL written back in WHATWG form (percent-encoded, normalised).
    std::string href() const;
    // The explicit port, else the scheme's default port, else absent.
    std::optional<uint16_t> effective_port() const;
};

std::optional<ParsedUrl> parse_url(std::string_view text);
bool is_special_scheme(std::string_view scheme);
// 80 for http and ws, 443 for https and wss, 21 for ftp, else absent.
std::optional<uint16_t> default_port(std::string_view scheme);
// Same scheme, host and effective port.
bool same_origin(const ParsedUrl& a, const ParsedUrl& b);

}  // namespace tavrin
