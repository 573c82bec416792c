#pragma once

// One stored server profile, an element of the settings' `servers`: the
// server's display values, its signed-in user and the lines (addresses)
// it can be reached by. The settings document stays what is written: a
// stored profile is changed as JSON, so that keys the page keeps with it
// survive, and this record only reads it (to_json makes a new profile).

#include <string>
#include <vector>

#include "core/json_util.h"

namespace tavrin {

struct ServerLine {
    // Not an aggregate, so that a braced list of JSON members is never
    // taken for its fields.
    ServerLine() = default;

    std::string id;
    std::string name;
    std::string url;
};

struct ServerProfile {
    ServerProfile() = default;

    std::string id;
    std::string name;
    std::string icon;
    std::string username;
    std::string user_id;         // userId
    std::string access_token;    // accessToken
    std::string last_login_at;   // lastLoginAt
    std::string active_line_id;  // activeLineId
    // Every element of `lines` in order (one that is not an object reads as
    // a line of empty texts); none when `lines` is not a list.
    std::vector<ServerLine> lines;

    // The line that activeLineId names, else the first; nullptr when there
    // is no line.
    const ServerLine* active_line() const;
    // The trimmed name; "Emby" when that is "".
    std::string display_name() const;
};

// Keys that are missing or not text read as "".
void from_json(const Json& value, ServerLine& line);
void from_json(const Json& value, ServerProfile& profile);
void to_json(Json& value, const ServerLine& line);
void to_json(Json& value, const ServerProfile& profile);

}  // namespace tavrin
