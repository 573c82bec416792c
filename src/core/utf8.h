#pragma once

// UTF-8 as the Unicode standard defines it well-formed: no overlong forms,
// no surrogate code points (U+D800..U+DFFF), nothing past U+10FFFF. Every
// place that checks, cleans or steps through outside text uses these, so
// that "valid" and "one character" mean the same across the program.
//
// Pure functions; safe on any thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin {

inline constexpr std::string_view kUtf8Replacement = "\xEF\xBF\xBD";  // U+FFFD

struct Utf8Char {
    size_t length = 0;        // bytes taken, at least 1
    char32_t code_point = 0;  // U+FFFD when not valid
    bool valid = false;
};

// The character that starts at text[at] (at < text.size()): a well-formed
// sequence, or else its maximal ill-formed subpart (the longest start of a
// sequence that could still have become well-formed, at least one byte),
// which decoders show as one U+FFFD.
Utf8Char next_utf8_char(std::string_view text, size_t at);

bool is_valid_utf8(std::string_view text);

// Every maximal ill-formed subpart replaced with one U+FFFD, as browsers
// decode.
std::string scrub_utf8(std::string_view text);

// The code points of well-formed text; nullopt on any ill-formed byte.
std::optional<std::vector<char32_t>> utf8_code_points(std::string_view text);

// Appends the UTF-8 form of a code point (U+10FFFF at the most).
void append_utf8(std::string& out, char32_t code_point);

}  // namespace tavrin
