/*
 * Copies strerror's text at once, since a later call may overwrite it.
 */
#include "platform/system_error.h"

#include <cstring>

namespace tavrin::platform {

std::string errno_text(int code) { return std::strerror(code); }

}  // namespace tavrin::platform
