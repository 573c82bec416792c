#pragma once

// The JSON parser's own description of why a text is not JSON, for error
// texts that name it. Private to this library.

#include <string>

#include "core/json_util.h"

namespace tavrin::detail {

inline std::string json_error_text(const std::string& text) {
    auto parsed = parse_json_checked(text);
    return parsed ? "invalid JSON" : parsed.error().message();
}

}  // namespace tavrin::detail
