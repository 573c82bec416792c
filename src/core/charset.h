#pragma once

// Text decoding of reply bodies after the Encoding Standard: a byte-order
// mark first, then the charset label of the content type, else UTF-8.
// Every ill-formed or unmappable sequence becomes U+FFFD, as in browsers.
//
// Pure functions; safe on any thread.

#include <string>
#include <string_view>

namespace tavrin {

// Decodes bytes by a charset label (as in a Content-Type); a BOM wins.
// Unknown labels decode as UTF-8.
std::string decode_text(std::string_view bytes, std::string_view content_type);

}  // namespace tavrin
