#include "core/url.h"
namespace tavrin {
std::optional<ParsedUrl> parse_url(std::string_view) { return std::nullopt; }
bool is_special_scheme(std::string_view) { return false; }
}  // namespace tavrin
