#pragma once

// Display facts the player reports to the page.

namespace tavrin::platform {

// Whether any active display currently outputs HDR. X11 offers no portable
// way to ask, so this answers false; a platform that can tell plugs in here.
bool hdr_output_enabled();

}  // namespace tavrin::platform
