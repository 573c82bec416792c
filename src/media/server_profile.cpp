/*
 * Converts stored server profiles and their lines to and from JSON, and answers which line and
 * name to use. One field list per type drives both reading and writing, so a key added there takes
 * effect in both directions; a profile's nested lines are handled beside its list.
 */
#include "media/server_profile.h"

#include "core/json_record.h"

namespace tavrin {
namespace {

constexpr auto each_line_field = [](auto& line, auto&& visit) {
    visit("id", line.id);
    visit("name", line.name);
    visit("url", line.url);
};

// The profile's keys but its lines.
constexpr auto each_profile_field = [](auto& profile, auto&& visit) {
    visit("id", profile.id);
    visit("name", profile.name);
    visit("icon", profile.icon);
    visit("username", profile.username);
    visit("userId", profile.user_id);
    visit("accessToken", profile.access_token);
    visit("lastLoginAt", profile.last_login_at);
    visit("activeLineId", profile.active_line_id);
};

}  // namespace

const ServerLine* ServerProfile::active_line() const {
    for (const ServerLine& line : lines)
        if (line.id == active_line_id) return &line;
    // Reached when active_line_id matches no line. The pointer refers into lines, so it must not
    // be kept across a change to that vector.
    return lines.empty() ? nullptr : &lines.front();
}

std::string ServerProfile::display_name() const {
    std::string trimmed = trim(name);
    return trimmed.empty() ? "Emby" : trimmed;
}

void from_json(const Json& value, ServerLine& line) { read_fields(value, line, each_line_field); }

void from_json(const Json& value, ServerProfile& profile) {
    read_fields(value, profile, each_profile_field);
    // Without this, reading into a profile already in use would append to its old lines.
    profile.lines.clear();
    if (const Json* lines = member(value, "lines"); lines && lines->is_array())
        for (const Json& line : *lines) profile.lines.push_back(line.get<ServerLine>());
}

void to_json(Json& value, const ServerLine& line) { write_fields(value, line, each_line_field); }

void to_json(Json& value, const ServerProfile& profile) {
    write_fields(value, profile, each_profile_field);
    value["lines"] = profile.lines;
}

}  // namespace tavrin
