#pragma once

// The payload of the two login commands (login_emby, test_emby_login), read
// before their bodies run.

#include <optional>
#include <string>

#include "core/json_util.h"
#include "platform/result.h"

namespace tavrin {

struct LoginPayload {
    std::string server_url;
    std::string username;
    std::string password;
    std::optional<std::string> server_id;
    std::optional<std::string> line_id;
};

// Reads a LoginPayload the way a strict typed JSON reader would: an object
// with the fields serverUrl, username and password (strings) and serverId
// and lineId (strings or null), or a list of them in that order. The error
// text is the reader's message ("missing field `serverUrl`", ...).
Result<LoginPayload> read_login_payload(const Json& value);

}  // namespace tavrin
