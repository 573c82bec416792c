/*
 * Walks byte strings as UTF-8 through one decoder, next_utf8_char, which judges the sequence at an
 * offset and says how many bytes it takes. The functions that check, scrub or collect code points
 * loop over it and advance by that length, so they agree on where a character ends and differ only
 * in how they treat an ill-formed one. append_utf8 goes the other way, from a code point to bytes.
 */
#include "core/utf8.h"

namespace tavrin {

Utf8Char next_utf8_char(std::string_view text, size_t at) {
    auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) return {1, lead, true};
    // The lead byte fixes the length and the range of the second byte; the
    // narrower ranges are what rule out overlong forms, surrogates and code
    // points past U+10FFFF.
    size_t need;
    unsigned char lower = 0x80, upper = 0xBF;
    char32_t cp;
    if (lead >= 0xC2 && lead <= 0xDF) need = 1, cp = lead & 0x1F;
    else if (lead == 0xE0) need = 2, lower = 0xA0, cp = lead & 0x0F;
    else if (lead == 0xED) need = 2, upper = 0x9F, cp = lead & 0x0F;
    else if (lead >= 0xE1 && lead <= 0xEF) need = 2, cp = lead & 0x0F;
    else if (lead == 0xF0) need = 3, lower = 0x90, cp = lead & 0x07;
    else if (lead == 0xF4) need = 3, upper = 0x8F, cp = lead & 0x07;
    else if (lead >= 0xF1 && lead <= 0xF3) need = 3, cp = lead & 0x07;
    else return {1, 0xFFFD, false};
    size_t length = 1;
    for (; length <= need; ++length) {
        if (at + length >= text.size()) return {length, 0xFFFD, false};
        unsigned char c = byte(at + length);
        // The offending byte is not counted, so the caller reads it again as a possible lead: E2
        // 41 gives a length of 1, and the 'A' survives.
        if (c < lower || c > upper) return {length, 0xFFFD, false};
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        cp = (cp << 6) | (c & 0x3F);
        // The narrowed range binds the second byte alone; kept any longer, it would refuse the
        // last byte of E0 A0 80.
        lower = 0x80;
        upper = 0xBF;
    }
    return {length, cp, true};
}

bool is_valid_utf8(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        Utf8Char c = next_utf8_char(text, i);
        if (!c.valid) return false;
        i += c.length;
    }
    return true;
}

std::string scrub_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        Utf8Char c = next_utf8_char(text, i);
        if (c.valid) out.append(text.substr(i, c.length));
        else out += kUtf8Replacement;
        i += c.length;
    }
    return out;
}

std::optional<std::vector<char32_t>> utf8_code_points(std::string_view text) {
    std::vector<char32_t> out;
    for (size_t i = 0; i < text.size();) {
        Utf8Char c = next_utf8_char(text, i);
        if (!c.valid) return std::nullopt;
        out.push_back(c.code_point);
        i += c.length;
    }
    return out;
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        // Two bytes hold 5 + 6 bits: U+00E9 gives 0xC0 | 3 and 0x80 | 0x29, so C3 A9.
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace tavrin
