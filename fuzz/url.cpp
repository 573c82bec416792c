// Arbitrary text through the URL parser. A parsed address must write back
// as ASCII, parse again from its own serialisation to the same address
// (the serialisation is a fixed point), and be its own origin.

#include "core/url.h"
#include "fuzz_support.h"

using namespace tavrin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto url = parse_url(fuzz::as_text(data, size));
    if (!url) return 0;
    std::string href = url->href();
    // Spaces stay only in an opaque path ("mailto:a b"), as the URL
    // standard has it; every other byte outside visible ASCII is encoded.
    for (unsigned char c : href) FUZZ_CHECK(c >= 0x20 && c < 0x7F, "a serialised URL is ASCII");
    FUZZ_CHECK(is_special_scheme(url->scheme) == (default_port(url->scheme).has_value() || url->scheme == "file"),
               "special schemes are the ones with default ports and file");
    if (url->port) FUZZ_CHECK(url->port != default_port(url->scheme), "a default port is never kept");
    FUZZ_CHECK(same_origin(*url, *url), "an address is its own origin");

    auto again = parse_url(href);
    FUZZ_CHECK(again.has_value(), "a serialised URL parses again");
    FUZZ_CHECK(again->href() == href, "serialising is idempotent");
    FUZZ_CHECK(again->scheme == url->scheme && again->host == url->host && again->port == url->port &&
                   again->path == url->path && again->query == url->query && again->fragment == url->fragment,
               "the reparsed parts are the same");
    return 0;
}
