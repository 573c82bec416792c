#pragma once

// The per-user registration of a URI scheme on an XDG desktop: a desktop
// entry whose MimeType is "x-scheme-handler/<scheme>", under
// $XDG_DATA_HOME/applications (else ~/.local/share/applications), made the
// default handler in $XDG_CONFIG_HOME/mimeapps.list (else
// ~/.config/mimeapps.list). Written at every start, so a moved program keeps
// working.
//
// The text builders are pure; register_scheme_handler does the file work.

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace tavrin::velt {

// One argument of an Exec line: quoted when it holds anything but plain
// characters, with the quoting rules of the freedesktop.org Desktop Entry format
// (backslash before " ` $ \ inside quotes, "%" doubled) and then the
// general escaping of string values (each backslash written twice).
std::string desktop_exec_argument(std::string_view argument);

// A value of the desktop entry: newlines, tabs, carriage returns and
// backslashes escaped.
std::string desktop_string_value(std::string_view value);

struct SchemeHandler {
    std::string scheme;      // "tavrin"
    std::string desktop_id;  // "tavrin-handler.desktop"
    std::string name;        // shown by desktop tools
    std::filesystem::path executable;
};

std::string desktop_entry_text(const SchemeHandler& handler);

// The mimeapps.list text with "x-scheme-handler/<scheme>=<id>;" set in
// [Default Applications] and added in [Added Associations]; every other
// line is kept as it was.
std::string mimeapps_with_default(std::string_view existing, std::string_view mime_type, std::string_view desktop_id);

struct XdgDirs {
    std::filesystem::path data_home;    // applications/ lives here
    std::filesystem::path config_home;  // mimeapps.list lives here
};

// From $XDG_DATA_HOME and $XDG_CONFIG_HOME (absolute values only), else
// $HOME/.local/share and $HOME/.config.
Result<XdgDirs> xdg_dirs();

// Writes the entry and the default; returns the entry's path.
Result<std::filesystem::path> register_scheme_handler(const SchemeHandler& handler, const XdgDirs& dirs);

}  // namespace tavrin::velt
