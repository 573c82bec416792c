/*
 * Reports HDR output as off without querying any display or system.
 */
#include "platform/display.h"

namespace tavrin::platform {

bool hdr_output_enabled() { return false; }

}  // namespace tavrin::platform
