/*
 * Turns the bytes of a reply body into UTF-8 text. decode_text looks for a byte-order mark first;
 * without one, charset_parameter takes a label out of the content type and find_encoding looks it
 * up in kEncodings, whose row picks the decoder. UTF-16, windows-1252 and x-user-defined are
 * decoded by hand here, UTF-8 is only scrubbed, and the remaining real charsets go through iconv.
 * Missing, malformed or unknown labels fall back to UTF-8, so the caller gets text rather than an
 * error. No state is kept between calls.
 */
#include "core/charset.h"

#include <iconv.h>

#include <cerrno>

#include "core/http_syntax.h"
#include "core/json_util.h"
#include "core/utf8.h"

// Text decoding after the Encoding Standard: BOM, then the label, else UTF-8.

namespace tavrin {
namespace {

using http_syntax::is_token;
using http_syntax::trim_ows;

// Walks the input two bytes at a time and joins surrogate pairs into one code point. The caller
// has already removed any byte-order mark that it recognised.
std::string decode_utf16(std::string_view in, bool big_endian) {
    std::string out;
    auto unit = [&](size_t i) {
        unsigned char a = in[i], b = in[i + 1];
        return static_cast<char16_t>(big_endian ? (a << 8) | b : (b << 8) | a);
    };
    size_t i = 0;
    // The bound is i + 1 because unit(i) reads two bytes; a lone last byte is left for the check
    // after the loop.
    while (i + 1 < in.size()) {
        char16_t u = unit(i);
        i += 2;
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 1 < in.size()) {
                char16_t v = unit(i);
                if (v >= 0xDC00 && v <= 0xDFFF) {
                    // Each half carries ten bits above the 0x10000 base: D83D DE00 gives 0x10000 +
                    // (0x3D << 10) + 0x200 = 0x1F600.
                    append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
                    i += 2;
                    continue;
                }
            }
            // A high surrogate without its partner costs one U+FFFD. The unit after it has not
            // been consumed, so the next round decodes it in its own right.
            out += kUtf8Replacement;
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            out += kUtf8Replacement;
        } else {
            append_utf8(out, u);
        }
    }
    if (i < in.size()) out += kUtf8Replacement;  // an odd byte at the end
    return out;
}

// Only bytes 0x80 to 0x9F need the table, indexed from 0x80: byte 0x80 takes entry 0, U+20AC. The
// other bytes equal their code point, so 0xE9 becomes U+00E9. Slots such as 0x81 map to the
// control of the same number, which means no byte fails here.
std::string decode_windows_1252(std::string_view in) {
    static const char16_t high[32] = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
    };
    std::string out;
    for (unsigned char b : in) append_utf8(out, (b >= 0x80 && b < 0xA0) ? high[b - 0x80] : b);
    return out;
}

// ASCII stays as it is and the upper half moves into the private use area: 0x80 becomes U+F780 and
// 0xFF becomes U+F7FF. The mapping is one to one, so the original bytes can be recovered from the
// text.
std::string decode_user_defined(std::string_view in) {
    std::string out;
    for (unsigned char b : in) append_utf8(out, b < 0x80 ? b : 0xF780 + b - 0x80);
    return out;
}

// Decodes through glibc; each invalid or truncated sequence becomes U+FFFD.
std::string decode_iconv(std::string_view in, const char* charset) {
    // When the C library has no converter of this name the bytes are treated as UTF-8 instead of
    // failing the call.
    iconv_t cd = iconv_open("UTF-8", charset);
    if (cd == reinterpret_cast<iconv_t>(-1)) return scrub_utf8(in);
    std::string out;
    char chunk[4096];
    // iconv takes a non-const pointer to its input though it only reads it, hence the cast.
    char* src = const_cast<char*>(in.data());
    size_t src_left = in.size();
    // Each round converts as much as fits into chunk. iconv itself advances src and lowers
    // src_left, so the next round resumes where this one stopped.
    while (src_left > 0) {
        char* dst = chunk;
        size_t dst_left = sizeof chunk;
        size_t r = iconv(cd, &src, &src_left, &dst, &dst_left);
        // errno is saved at once because the append below may allocate and change it.
        int err = errno;
        // Output made before an error is valid and must be kept, so it is appended before the
        // result is examined.
        out.append(chunk, dst - chunk);
        if (r != static_cast<size_t>(-1)) continue;
        // E2BIG only means that chunk is full; it has just been emptied, so the rest of the input
        // can go on.
        if (err == E2BIG) continue;
        out += kUtf8Replacement;
        if (err == EILSEQ) {
            // iconv leaves src at the start of the bad sequence. Skipping a single byte rather
            // than a guessed length lets a valid character right behind it still be decoded, and
            // guarantees that the loop moves on.
            ++src;
            --src_left;
        } else {
            break;  // EINVAL: the input ends inside a sequence
        }
    }
    // A call with null input flushes the converter. Some glibc converters hold back a character to
    // see whether the next one combines with it; without this step such a character at the end of
    // the text would be lost.
    char* dst = chunk;
    size_t dst_left = sizeof chunk;
    iconv(cd, nullptr, nullptr, &dst, &dst_left);
    out.append(chunk, dst - chunk);
    iconv_close(cd);
    return out;
}

enum class Decoder { Utf8, Utf16Le, Utf16Be, Windows1252, UserDefined, Replacement, Iconv };

// One row of the table below. iconv_name is null for the decoders implemented here. Labels must be
// written in lower case, because find_encoding folds only the label it is given, not the table.
struct Encoding {
    Decoder decoder;
    const char* iconv_name;  // for Decoder::Iconv
    const char* labels;      // blank-separated, lower case
};

// The labels of the Encoding Standard and the glibc converter of each.
const Encoding kEncodings[] = {
    {Decoder::Utf8, nullptr, "unicode-1-1-utf-8 unicode11utf8 unicode20utf8 utf-8 utf8 x-unicode20utf8"},
    {Decoder::Iconv, "IBM866", "866 cp866 csibm866 ibm866"},
    {Decoder::Iconv, "ISO-8859-2",
     "csisolatin2 iso-8859-2 iso-ir-101 iso8859-2 iso88592 iso_8859-2 "
     "iso_8859-2:1987 l2 latin2"},
    {Decoder::Iconv, "ISO-8859-3",
     "csisolatin3 iso-8859-3 iso-ir-109 iso8859-3 iso88593 iso_8859-3 "
     "iso_8859-3:1988 l3 latin3"},
    {Decoder::Iconv, "ISO-8859-4",
     "csisolatin4 iso-8859-4 iso-ir-110 iso8859-4 iso88594 iso_8859-4 "
     "iso_8859-4:1988 l4 latin4"},
    {Decoder::Iconv, "ISO-8859-5",
     "csisolatincyrillic cyrillic iso-8859-5 iso-ir-144 iso8859-5 iso88595 "
     "iso_8859-5 iso_8859-5:1988"},
    {Decoder::Iconv, "ISO-8859-6",
     "arabic asmo-708 csiso88596e csiso88596i csisolatinarabic ecma-114 "
     "iso-8859-6 iso-8859-6-e iso-8859-6-i iso-ir-127 iso8859-6 iso88596 "
     "iso_8859-6 iso_8859-6:1987"},
    {Decoder::Iconv, "ISO-8859-7",
     "csisolatingreek ecma-118 elot_928 greek greek8 iso-8859-7 iso-ir-126 "
     "iso8859-7 iso88597 iso_8859-7 iso_8859-7:1987 sun_eu_greek"},
    {Decoder::Iconv, "ISO-8859-8",
     "csiso88598e csisolatinhebrew hebrew iso-8859-8 iso-8859-8-e iso-ir-138 "
     "iso8859-8 iso88598 iso_8859-8 iso_8859-8:1988 visual csiso88598i "
     "iso-8859-8-i logical"},
    {Decoder::Iconv, "ISO-8859-10", "csisolatin6 iso-8859-10 iso-ir-157 iso8859-10 iso885910 l6 latin6"},
    {Decoder::Iconv, "ISO-8859-13", "iso-8859-13 iso8859-13 iso885913"},
    {Decoder::Iconv, "ISO-8859-14", "iso-8859-14 iso8859-14 iso885914"},
    {Decoder::Iconv, "ISO-8859-15", "csisolatin9 iso-8859-15 iso8859-15 iso885915 iso_8859-15 l9"},
    {Decoder::Iconv, "ISO-8859-16", "iso-8859-16"},
    {Decoder::Iconv, "KOI8-R", "cskoi8r koi koi8 koi8-r koi8_r"},
    {Decoder::Iconv, "KOI8-U", "koi8-ru koi8-u"},
    {Decoder::Iconv, "MACINTOSH", "csmacintosh mac macintosh x-mac-roman"},
    {Decoder::Iconv, "CP874", "dos-874 iso-8859-11 iso8859-11 iso885911 tis-620 windows-874"},
    {Decoder::Iconv, "CP1250", "cp1250 windows-1250 x-cp1250"},
    {Decoder::Iconv, "CP1251", "cp1251 windows-1251 x-cp1251"},
    {Decoder::Windows1252, nullptr,
     "ansi_x3.4-1968 ascii cp1252 cp819 csisolatin1 ibm819 iso-8859-1 "
     "iso-ir-100 iso8859-1 iso88591 iso_8859-1 iso_8859-1:1987 l1 latin1 "
     "us-ascii windows-1252 x-cp1252"},
    {Decoder::Iconv, "CP1253", "cp1253 windows-1253 x-cp1253"},
    {Decoder::Iconv, "CP1254",
     "cp1254 csisolatin5 iso-8859-9 iso-ir-148 iso8859-9 iso88599 iso_8859-9 "
     "iso_8859-9:1989 l5 latin5 windows-1254 x-cp1254"},
    {Decoder::Iconv, "CP1255", "cp1255 windows-1255 x-cp1255"},
    {Decoder::Iconv, "CP1256", "cp1256 windows-1256 x-cp1256"},
    {Decoder::Iconv, "CP1257", "cp1257 windows-1257 x-cp1257"},
    {Decoder::Iconv, "CP1258", "cp1258 windows-1258 x-cp1258"},
    {Decoder::Iconv, "MS-MAC-CYRILLIC", "x-mac-cyrillic x-mac-ukrainian"},
    // GBK text is decoded as GB18030, its superset, as browsers do.
    {Decoder::Iconv, "GB18030",
     "chinese csgb2312 csiso58gb231280 gb2312 gb_2312 gb_2312-80 gbk iso-ir-58 "
     "x-gbk gb18030"},
    {Decoder::Iconv, "BIG5-HKSCS", "big5 big5-hkscs cn-big5 csbig5 x-x-big5"},
    {Decoder::Iconv, "EUC-JP", "cseucpkdfmtjapanese euc-jp x-euc-jp"},
    {Decoder::Iconv, "ISO-2022-JP", "csiso2022jp iso-2022-jp"},
    {Decoder::Iconv, "CP932", "csshiftjis ms932 ms_kanji shift-jis shift_jis sjis windows-31j x-sjis"},
    {Decoder::Iconv, "CP949",
     "cseuckr csksc56011987 euc-kr iso-ir-149 korean ks_c_5601-1987 ks_c_5601-1989 "
     "ksc5601 ksc_5601 windows-949"},
    {Decoder::Replacement, nullptr, "csiso2022kr hz-gb-2312 iso-2022-cn iso-2022-cn-ext iso-2022-kr replacement"},
    {Decoder::Utf16Be, nullptr, "unicodefffe utf-16be"},
    {Decoder::Utf16Le, nullptr, "csunicode iso-10646-ucs-2 ucs-2 unicode unicodefeff utf-16 utf-16le"},
    {Decoder::UserDefined, nullptr, "x-user-defined"},
};

// Finds the row for a label, ignoring ASCII case and surrounding blanks: " UTF8 " is looked up as
// "utf8". The result points into the static table, so it stays valid; null means an empty or
// unknown label.
const Encoding* find_encoding(std::string_view label) {
    std::string key;
    // Folding by hand touches only A to Z and so does not depend on the process locale.
    for (char c : trim_ows(label)) key += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    if (key.empty()) return nullptr;
    for (const auto& encoding : kEncodings) {
        std::string_view labels = encoding.labels;
        while (!labels.empty()) {
            size_t end = labels.find(' ');
            // Whole labels are compared, so "latin" does not match "latin1". For the last label
            // end is npos, and substr then takes all that is left.
            if (labels.substr(0, end) == key) return &encoding;
            labels = end == std::string_view::npos ? std::string_view() : labels.substr(end + 1);
        }
    }
    return nullptr;
}

// Includes CR and LF besides blank and tab, and is used for trimming around the type and its
// parameters.
bool is_http_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The charset parameter of a MIME type ("text/html; charset=\"gbk\""), or
// nullopt when there is none or the type does not parse.
std::optional<std::string> charset_parameter(std::string_view type) {
    while (!type.empty() && is_http_space(type.front())) type.remove_prefix(1);
    // Both halves of the type must be tokens before any parameter is considered; "; charset=gbk"
    // without a type yields no charset.
    size_t slash = type.find('/');
    if (slash == std::string_view::npos || !is_token(type.substr(0, slash))) return std::nullopt;
    size_t semi = type.find(';', slash);
    // With no parameters semi is npos and the subtype runs to the end. In "text/html; charset=gbk"
    // slash is 4 and semi is 9, giving a length of 4, "html".
    std::string_view subtype = type.substr(slash + 1, semi == std::string_view::npos ? semi : semi - slash - 1);
    while (!subtype.empty() && is_http_space(subtype.back())) subtype.remove_suffix(1);
    if (!is_token(subtype)) return std::nullopt;

    // At the top of each round p stands on a ';'. It is npos when no further parameter follows,
    // which ends the loop.
    size_t p = semi;
    while (p != std::string_view::npos && p < type.size()) {
        ++p;  // past ';'
        while (p < type.size() && is_http_space(type[p])) ++p;
        size_t name_end = p;
        while (name_end < type.size() && type[name_end] != ';' && type[name_end] != '=') ++name_end;
        std::string_view name = type.substr(p, name_end - p);
        p = name_end;
        // A parameter without '=' is skipped; p is already on the next ';' or at the end, as the
        // loop expects.
        if (p >= type.size() || type[p] == ';') continue;
        ++p;  // past '='
        std::string value;
        if (p < type.size() && type[p] == '"') {
            // A backslash makes the next character literal, so an escaped quote does not end the
            // value. A missing closing quote is tolerated: the value then runs to the end of the
            // type.
            for (++p; p < type.size() && type[p] != '"'; ++p) {
                if (type[p] == '\\' && p + 1 < type.size()) ++p;
                value += type[p];
            }
            // The search starts at the closing quote, so a ';' inside the quotes does not split
            // the value, and whatever stands between the quote and the next ';' is ignored.
            p = type.find(';', p);
        } else {
            size_t end = type.find(';', p);
            std::string_view raw = type.substr(p, end == std::string_view::npos ? end : end - p);
            while (!raw.empty() && is_http_space(raw.back())) raw.remove_suffix(1);
            value = std::string(raw);
            p = end;
        }
        // The first charset with a value wins. An empty one is passed over, so in "a/b; charset=;
        // charset=gbk" the second still counts.
        if (ascii_iequals(name, "charset") && !value.empty()) return value;
    }
    return std::nullopt;
}

}  // namespace

// The mark outranks the label and is cut off, so it does not show up in the text: FF FE 41 00
// gives "A" even if the label says gbk.
std::string decode_text(std::string_view bytes, std::string_view content_type) {
    // substr clamps to the input's length, so a body shorter than the mark simply compares
    // unequal.
    auto starts = [&](std::string_view bom) { return bytes.substr(0, bom.size()) == bom; };
    if (starts("\xEF\xBB\xBF")) return scrub_utf8(bytes.substr(3));
    if (starts("\xFF\xFE")) return decode_utf16(bytes.substr(2), false);
    if (starts("\xFE\xFF")) return decode_utf16(bytes.substr(2), true);

    auto label = charset_parameter(content_type);
    const Encoding* encoding = label ? find_encoding(*label) : nullptr;
    if (!encoding) return scrub_utf8(bytes);
    switch (encoding->decoder) {
        case Decoder::Utf8: return scrub_utf8(bytes);
        case Decoder::Utf16Le: return decode_utf16(bytes, false);
        case Decoder::Utf16Be: return decode_utf16(bytes, true);
        case Decoder::Windows1252: return decode_windows_1252(bytes);
        case Decoder::UserDefined: return decode_user_defined(bytes);
        // Such charsets are deliberately not decoded: a body of whatever length becomes a single
        // U+FFFD, and an empty one stays empty.
        case Decoder::Replacement: return bytes.empty() ? std::string() : std::string(kUtf8Replacement);
        case Decoder::Iconv: return decode_iconv(bytes, encoding->iconv_name);
    }
    // Reached only if decoder held a value outside the enum; the switch has no default, so
    // compilers can warn about an unhandled decoder.
    return scrub_utf8(bytes);
}

}  // namespace tavrin
