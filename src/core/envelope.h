#pragma once

// The response envelope most commands answer with. Failures resolve the
// page's call with "ok" false; they are not rejections.

#include <string>
#include <string_view>

#include "core/json_util.h"
#include "platform/result.h"

namespace tavrin {

Json ok(std::string_view message, Json data);
Json fail(std::string_view message);
Json fail(const std::string& message);
Json fail(const char* message);
// Only the outermost message; causes are not appended.
Json fail(const Error& error);

}  // namespace tavrin
