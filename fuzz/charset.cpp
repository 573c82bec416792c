// Reply bodies through the charset decoder. The input is a Content-Type
// line, a line feed, then the body bytes. Whatever the label and bytes, the
// result is valid UTF-8; text that is valid UTF-8 already (and starts with
// no byte-order mark) comes back unchanged when no other charset is named.

#include "core/charset.h"
#include "fuzz_support.h"

using namespace tavrin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input = fuzz::as_text(data, size);
    size_t eol = input.find('\n');
    std::string_view type = eol == std::string_view::npos ? std::string_view() : input.substr(0, eol);
    std::string_view body = eol == std::string_view::npos ? input : input.substr(eol + 1);

    std::string text = decode_text(body, type);
    FUZZ_CHECK(fuzz::valid_utf8(text), "decoded text is UTF-8");

    bool has_bom =
        body.substr(0, 3) == "\xEF\xBB\xBF" || body.substr(0, 2) == "\xFF\xFE" || body.substr(0, 2) == "\xFE\xFF";
    if (!has_bom && fuzz::valid_utf8(body)) {
        FUZZ_CHECK(decode_text(body, "") == body, "UTF-8 without a label is kept");
        FUZZ_CHECK(decode_text(body, "text/plain; charset=utf-8") == body, "UTF-8 is kept");
        FUZZ_CHECK(decode_text(body, "application/json; charset=\"UTF8\"") == body, "a quoted label is read");
    }
    return 0;
}
