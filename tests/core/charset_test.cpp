/*
 * Feeds raw reply bytes and a content type to decode_text and compares the UTF-8 text that comes
 * back. The rows fix the order of decision: a byte-order mark first, then a known charset label,
 * then UTF-8 with bad input replaced. Rows share no state.
 */
#include <gtest/gtest.h>

#include "core/charset.h"

namespace tavrin {
namespace {

TEST(DecodeText, BomThenLabelThenUtf8) {
    struct Row {
        std::string bytes;
        const char* content_type;
        const char* expected;
    };
    // ISO-8859-1 is read as windows-1252, so byte 80 gives the euro sign. A cut-off sequence (E4
    // B8) becomes one U+FFFD, an encoded surrogate (ED A0 80) three. The last row passes its
    // length because a zero byte would end the literal.
    const Row rows[] = {
        {"\xD6\xD0\xCE\xC4", "text/plain; charset=gbk", "中文"},
        {"\xD6\xD0\xCE\xC4", "text/html;Charset=\"GB2312\"", "中文"},
        {"\xA4\xA4\xA4\xE5", "text/plain; charset=big5", "中文"},
        {"\x93\xFA\x96\x7B", "text/plain; charset=Shift_JIS", "日本"},
        {"caf\xE9 \x80", "text/plain; charset=ISO-8859-1", "café €"},
        {"caf\xE9", "application/json; charset=windows-1252", "café"},
        {"\x2D\x4E\x87\x65", "text/plain; charset=utf-16", "中文"},
        // A byte-order mark wins over the label.
        {"\xFF\xFE\x2D\x4E\x87\x65", "text/plain; charset=gbk", "中文"},
        {"\xFE\xFF\x4E\x2D\x65\x87", "text/plain", "中文"},
        {"\xEF\xBB\xBF"
         "abc",
         "text/plain; charset=iso-8859-1", "abc"},
        // Unknown labels, no label and unparsable types: UTF-8, lossy.
        {"\xC3\xA9", "text/plain; charset=x-klingon", "é"},
        {"\xC3\xA9", "", "é"},
        {"\xD6\xD0", "charset=gbk", "\uFFFD\uFFFD"},
        {"a\xFF"
         "b",
         "text/plain", "a\uFFFDb"},
        {"\xE4\xB8", "", "\uFFFD"},
        {"\xED\xA0\x80", "", "\uFFFD\uFFFD\uFFFD"},
        {"\xD6\xD0\xFF", "text/plain; charset=gbk", "中\uFFFD"},
        {std::string("\xFF\xFE\x00\xD8", 4), "", "\uFFFD"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.content_type);
        EXPECT_EQ(decode_text(row.bytes, row.content_type), row.expected);
    }
}

}  // namespace
}  // namespace tavrin
