#include <gtest/gtest.h>

#include "core/json_util.h"
#include "core/utf8.h"

namespace tavrin {
namespace {

// Each maximal ill-formed subpart is one U+FFFD: overlong forms, surrogates
// and code points past U+10FFFF are ill-formed, not merely unusual.
TEST(Utf8, WellFormedOnlyAndOneReplacementPerIllFormedPart) {
    const std::string R = "\uFFFD";
    struct Row {
        const char* name;
        std::string bytes;
        std::string scrubbed;
    } rows[] = {
        {"ascii, two, three and four bytes", "a\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80",
         "a\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80"},
        {"edges of the ranges", "\xED\x9F\xBF\xEE\x80\x80\xF4\x8F\xBF\xBF\xC2\x80",
         "\xED\x9F\xBF\xEE\x80\x80\xF4\x8F\xBF\xBF\xC2\x80"},
        {"overlong two-byte NUL", "\xC0\x80", R + R},
        {"overlong two-byte", "\xC1\xBF", R + R},
        {"overlong three-byte", "\xE0\x80\xAF", R + R + R},
        {"overlong four-byte", "\xF0\x80\x80\xAF", R + R + R + R},
        {"high surrogate", "\xED\xA0\x80", R + R + R},
        {"low surrogate", "\xED\xBF\xBF", R + R + R},
        {"past U+10FFFF", "\xF4\x90\x80\x80", R + R + R + R},
        {"lead byte F5", "\xF5\x80\x80\x80", R + R + R + R},
        {"stray continuation and FF",
         "a\x80"
         "b\xFF",
         "a" + R + "b" + R},
        {"cut short at the end", "x\xE6\x97", "x" + R},
        {"cut short before ASCII",
         "\xF0\x9F\x98"
         "x",
         R + "x"},
        {"cut short before a lead", "\xE6\xC3\xA9", R + "\xC3\xA9"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(scrub_utf8(row.bytes), row.scrubbed);
        bool valid = row.bytes == row.scrubbed;
        EXPECT_EQ(is_valid_utf8(row.bytes), valid);
        EXPECT_EQ(utf8_code_points(row.bytes).has_value(), valid);
    }
}

TEST(Utf8, EncodingAndDecodingAgreeAtTheLengthBoundaries) {
    for (char32_t cp : {0x0u, 0x7Fu, 0x80u, 0x7FFu, 0x800u, 0xD7FFu, 0xE000u, 0xFFFFu, 0x10000u, 0x10FFFFu}) {
        std::string bytes;
        append_utf8(bytes, cp);
        Utf8Char c = next_utf8_char(bytes, 0);
        SCOPED_TRACE(static_cast<uint32_t>(cp));
        EXPECT_TRUE(c.valid);
        EXPECT_EQ(static_cast<uint32_t>(c.code_point), static_cast<uint32_t>(cp));
        EXPECT_EQ(c.length, bytes.size());
    }
    EXPECT_TRUE(utf8_code_points("a\xC3\xA9") == (std::vector<char32_t>{'a', 0xE9}));
}

// A stray byte or an overlong form is no white space and no part of the
// next character, whatever code point its bits would spell.
TEST(Utf8, TextHelpersStepByWholeCharacters) {
    EXPECT_EQ(trim("\x85"
                   "a"),
              "\x85"
              "a");                     // the bits of U+0085 (NEL)
    EXPECT_EQ(trim("a\xA0"), "a\xA0");  // ... and of U+00A0
    EXPECT_EQ(trim("\xC0\xA0"
                   "a "),
              "\xC0\xA0"
              "a");  // an overlong space
    EXPECT_EQ(count_chars("\xE6\x97"
                          "a"),
              2u);
    EXPECT_EQ(take_chars("\xE6\x97"
                         "ab",
                         2),
              "\xE6\x97"
              "a");
}

}  // namespace
}  // namespace tavrin
