/*
 * Builds a desktop entry for a URI scheme and edits the text of mimeapps.list so that this entry
 * becomes the scheme's default. register_scheme_handler drives it: it writes the entry, reads the
 * current list, passes it through mimeapps_with_default and writes the result back. The caller
 * supplies the folders, normally from xdg_dirs. Errors travel back as Result values. The two
 * escaping functions stack, since an Exec argument is first quoted and then escaped again as a
 * plain string value.
 */
#include "velt/desktop_entry.h"

#include <unistd.h>
#include <sstream>
#include <vector>

#include "platform/environment.h"
#include "platform/paths.h"
#include "platform/private_file.h"
#include "platform/read_file.h"

namespace tavrin::velt {

namespace {

// Creates the folder when missing, then replaces the file whole.
Result<void> write_file_atomic(const std::filesystem::path& path, const std::string& text) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return Error("cannot create " + path.parent_path().string() + ": " + ec.message());
    if (auto written = platform::write_private_file(path, text); !written)
        return Error("cannot write " + path.string() + ": " + written.error().message());
    return {};
}

// A file that is missing or cannot be read counts as empty.
std::string read_text(const std::filesystem::path& path) {
    // Two layers are tested: the read itself may fail, and a successful read may still hold no
    // text.
    auto text = platform::read_file(path);
    return text && *text ? std::move(**text) : std::string();
}

// The result is a view into the caller's text, so that text must outlive it. A carriage return is
// stripped only at the end, which lets lines from CRLF files match.
std::string_view trim_line(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    return line;
}

// Blank lines, comments, group headers and lines without "=" have no key. The first "=" ends the
// key, and blanks around the key are ignored.
std::optional<std::string_view> key_of(std::string_view line) {
    line = trim_line(line);
    if (line.empty() || line[0] == '#' || line[0] == '[') return std::nullopt;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    return trim_line(line.substr(0, eq));
}

}  // namespace

std::string desktop_exec_argument(std::string_view argument) {
    static constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
    // An empty argument needs quotes too, or it would vanish from the command line.
    bool needs_quotes = argument.empty() || argument.find_first_of(kReserved) != std::string_view::npos;
    std::string quoted;
    if (needs_quotes) quoted += '"';
    for (char c : argument) {
        // With the second escaping below, one backslash in the argument ends up as four, and x$y
        // becomes "x\\$y" with its quotes.
        if (needs_quotes && (c == '"' || c == '`' || c == '$' || c == '\\')) quoted += '\\';
        // Doubled with or without quotes, because a lone percent sign would start a field code:
        // 50% becomes 50%%.
        if (c == '%') quoted += '%';
        quoted += c;
    }
    if (needs_quotes) quoted += '"';
    // The Exec value is itself a string value: its backslashes (and any
    // control character) are escaped once more.
    return desktop_string_value(quoted);
}

std::string desktop_string_value(std::string_view value) {
    std::string out;
    for (char c : value) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            default: out += c;
        }
    }
    return out;
}

std::string desktop_entry_text(const SchemeHandler& handler) {
    std::ostringstream out;
    // The %u stays outside desktop_exec_argument, which would double its percent sign; as a field
    // code it is replaced by the address being opened.
    out << "[Desktop Entry]\n"
        << "Type=Application\n"
        << "Name=" << desktop_string_value(handler.name) << "\n"
        << "Exec=" << desktop_exec_argument(handler.executable.string()) << " %u\n"
        << "Terminal=false\n"
        << "NoDisplay=true\n"
        << "MimeType=x-scheme-handler/" << desktop_string_value(handler.scheme) << ";\n";
    return out.str();
}

std::string mimeapps_with_default(std::string_view existing, std::string_view mime_type, std::string_view desktop_id) {
    std::vector<std::string> lines;
    // A final newline yields no extra empty line, so "a" and "a\n" both give one line, and the
    // output ends each line with a newline.
    for (size_t start = 0; start < existing.size();) {
        size_t end = existing.find('\n', start);
        if (end == std::string_view::npos) end = existing.size();
        lines.emplace_back(existing.substr(start, end - start));
        start = end + 1;
    }
    const std::string entry = std::string(mime_type) + "=" + std::string(desktop_id) + ";";

    auto set_in_group = [&](std::string_view group, bool append_to_list) {
        const std::string header = "[" + std::string(group) + "]";
        size_t group_start = lines.size();
        for (size_t i = 0; i < lines.size(); ++i)
            if (trim_line(lines[i]) == header) {
                group_start = i;
                break;
            }
        // A missing group is appended, after a blank line unless the text is empty or already ends
        // in one. Empty input thus gives the first group with its entry, a blank line, then the
        // second group with its entry.
        if (group_start == lines.size()) {
            if (!lines.empty() && !trim_line(lines.back()).empty()) lines.emplace_back();
            lines.push_back(header);
            lines.push_back(entry);
            return;
        }
        // The group runs up to the next line starting with "[" or to the end of the text; only the
        // first group with this header is edited.
        size_t group_end = group_start + 1;
        while (group_end < lines.size() && !(trim_line(lines[group_end]).substr(0, 1) == "[")) ++group_end;
        for (size_t i = group_start + 1; i < group_end; ++i) {
            auto key = key_of(lines[i]);
            if (!key || *key != mime_type) continue;
            // A default is replaced outright, so handlers previously listed for this type in that
            // group are dropped.
            if (!append_to_list) {
                lines[i] = entry;
                return;
            }
            // Keep the other associations, put ours first.
            std::string_view value = trim_line(lines[i]).substr(lines[i].find('=') + 1);
            std::string rest;
            for (size_t s = 0; s < value.size();) {
                size_t e = value.find(';', s);
                if (e == std::string_view::npos) e = value.size();
                std::string_view id = trim_line(value.substr(s, e - s));
                // Skipping our own id keeps repeated registrations from piling up:
                // "a.desktop;our.desktop;" becomes "our.desktop;a.desktop;", and the next run
                // leaves it so.
                if (!id.empty() && id != desktop_id) rest += std::string(id) + ";";
                s = e + 1;
            }
            // The value above is a view into this line, so the line may be overwritten only once
            // rest is complete.
            lines[i] = entry + rest;
            return;
        }
        // Insert after the group's last non-blank line.
        size_t at = group_end;
        while (at > group_start + 1 && trim_line(lines[at - 1]).empty()) --at;
        // The index never falls below the line after the header, so an empty group gets its entry
        // directly under it, and blank lines before the next group stay below the entry.
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), entry);
    };
    set_in_group("Default Applications", false);
    set_in_group("Added Associations", true);

    std::string out;
    for (const std::string& line : lines) out += line + "\n";
    return out;
}

Result<XdgDirs> xdg_dirs() {
    auto absolute = [](const char* name) -> std::optional<std::filesystem::path> {
        auto value = platform::env(name);
        // A relative or empty value counts as unset and leads to the fallback.
        if (!value || value->empty() || (*value)[0] != '/') return std::nullopt;
        return std::filesystem::path(*value);
    };
    // HOME may be missing as long as both XDG variables are usable.
    auto home = absolute("HOME");
    XdgDirs dirs;
    if (auto data = absolute("XDG_DATA_HOME")) dirs.data_home = *data;
    else if (home) dirs.data_home = *home / ".local" / "share";
    else return Error("neither XDG_DATA_HOME nor HOME is set");
    if (auto config = absolute("XDG_CONFIG_HOME")) dirs.config_home = *config;
    else if (home) dirs.config_home = *home / ".config";
    else return Error("neither XDG_CONFIG_HOME nor HOME is set");
    return dirs;
}

Result<std::filesystem::path> register_scheme_handler(const SchemeHandler& handler, const XdgDirs& dirs) {
    auto entry_path = dirs.data_home / "applications" / handler.desktop_id;
    // The entry goes first, so the list never names an entry that failed to be written. If the
    // list fails afterwards, the new entry stays on disk.
    if (auto written = write_file_atomic(entry_path, desktop_entry_text(handler)); !written)
        return std::move(written).error();
    auto list_path = dirs.config_home / "mimeapps.list";
    std::string list =
        mimeapps_with_default(read_text(list_path), "x-scheme-handler/" + handler.scheme, handler.desktop_id);
    if (auto written = write_file_atomic(list_path, list); !written) return std::move(written).error();
    return entry_path;
}

}  // namespace tavrin::velt
