/*
 * Turns address text into a normalised ParsedUrl and writes one back as text. parse_url walks the
 * bytes once, collecting the current component in a buffer and storing it when a delimiter or the
 * end arrives. Hosts go through parse_host, which chooses between IPv6, an opaque host and a
 * domain, and a domain that ends in a number must then parse as IPv4. A failure in any host helper
 * fails the whole parse. href only joins the stored components, so it relies on parse_url having
 * encoded them already.
 */
#include "core/url.h"

#include <array>
#include <vector>

#include "core/json_util.h"
#include "core/utf8.h"

// The parser is the WHATWG "basic URL parser" state machine without a base
// URL and without state overrides. It works on UTF-8 bytes: every delimiter
// is ASCII, and code points outside ASCII are percent-encoded byte by byte,
// which is what encoding the code point's UTF-8 form yields.

namespace tavrin {
namespace {

// Lies outside 0 to 255, so the character tests below answer false for it and callers need no
// separate end check before using them.
constexpr int kEof = -1;

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_hex(int c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Valid only for a character is_hex accepts. Setting bit 0x20 folds upper case to lower: 'B'
// (0x42) becomes 'b' (0x62), which gives 1 + 10 = 11.
int hex_value(int c) { return is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }
char to_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// extra is a C string, so its terminator ends the search and a zero byte is never found in a set.
bool in_set(unsigned char b, const char* extra) {
    for (const char* p = extra; *p; ++p)
        if (static_cast<unsigned char>(*p) == b) return true;
    return false;
}

// No set contains '%', so escapes already in the input pass through unchanged and are not encoded
// twice: "%41" stays "%41".
enum class EncodeSet { C0, Fragment, Query, SpecialQuery, Path, Userinfo };

bool needs_encoding(unsigned char b, EncodeSet set) {
    // Control bytes, DEL and each byte of a non-ASCII character are encoded whatever the set, so
    // the lists below name printable ASCII only.
    if (b < 0x20 || b > 0x7E) return true;
    switch (set) {
        case EncodeSet::C0: return false;
        case EncodeSet::Fragment: return in_set(b, " \"<>`");
        case EncodeSet::Query: return in_set(b, " \"#<>");
        case EncodeSet::SpecialQuery: return in_set(b, " \"#<>'");
        case EncodeSet::Path: return in_set(b, " \"#<>?`{}");
        case EncodeSet::Userinfo: return in_set(b, " \"#<>?`{}/:;=@[\\]^|");
    }
    return false;
}

// Writes upper-case digits: the byte 0xE9 becomes "%E9".
void append_encoded(std::string& out, unsigned char b, EncodeSet set) {
    static const char* hex = "0123456789ABCDEF";
    if (needs_encoding(b, set)) {
        out += '%';
        out += hex[b >> 4];
        out += hex[b & 15];
    } else {
        out += static_cast<char>(b);
    }
}

std::string percent_decode(std::string_view in) {
    std::string out;
    for (size_t i = 0; i < in.size(); ++i) {
        // Both digits must exist and be hexadecimal, otherwise the '%' is copied as it stands.
        // Decoding is done once: "%2541" gives "%41", not "A".
        if (in[i] == '%' && i + 2 < in.size() && is_hex(in[i + 1]) && is_hex(in[i + 2])) {
            out += static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2]));
            i += 2;
        } else {
            out += in[i];
        }
    }
    return out;
}

// The case folding of the scripts host names are commonly written in, plus
// the full-width forms and ideographic full stops that IDNA maps to ASCII.
// Returns 0 for a code point that maps to nothing.
char32_t map_domain_code_point(char32_t c) {
    if (c >= 'A' && c <= 'Z') return c + 32;
    // The soft hyphen is invisible in a name, so it is dropped instead of being encoded.
    if (c == 0xAD) return 0;
    if (c == 0x3002 || c == 0xFF0E || c == 0xFF61) return '.';
    if (c >= 0xFF21 && c <= 0xFF3A) return c - 0xFF21 + 'a';
    // Full-width small letters and digits sit at a fixed distance from ASCII: 0xFF41 - 0xFEE0 is
    // 0x61, 'a'.
    if ((c >= 0xFF41 && c <= 0xFF5A) || (c >= 0xFF10 && c <= 0xFF19)) return c - 0xFEE0;
    // 0xD7 is the multiplication sign, which sits among the capitals but has no small form.
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 0x20;
    if (c == 0x178) return 0xFF;
    // Here the even code point is taken as the capital and the next one as its small letter: 0x100
    // becomes 0x101. The ranges on the next line pair the other way round, odd before even, so
    // 0x139 becomes 0x13A.
    if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) return (c % 2 == 0) ? c + 1 : c;
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c % 2 == 1) ? c + 1 : c;
    if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return c + 0x20;
    if (c >= 0x410 && c <= 0x42F) return c + 0x20;
    // This Cyrillic block lies 0x50 below its small letters, unlike the one above: 0x401 becomes
    // 0x451.
    if (c >= 0x400 && c <= 0x40F) return c + 0x50;
    return c;
}

// RFC 3492 encoding of one label.
std::optional<std::string> punycode(const std::vector<char32_t>& input) {
    // For example, "bücher" first yields "bcher-". The first delta is (252 - 128) * 6 = 744, plus
    // 1 for the 'b' before the "ü", and 745 is written as "kva", so the result is "bcher-kva". The
    // caller adds the "xn--" prefix.
    constexpr uint32_t base = 36, tmin = 1, tmax = 26, skew = 38, damp = 700;
    // Computes the bias for the next delta from the size of the last one, so that numbers of
    // similar size need few digits. The first delta is usually far larger than later ones, hence
    // the stronger damping.
    auto adapt = [](uint32_t delta, uint32_t points, bool first) {
        delta = first ? delta / damp : delta / 2;
        delta += delta / points;
        uint32_t k = 0;
        while (delta > ((base - tmin) * tmax) / 2) {
            delta /= base - tmin;
            k += base;
        }
        return k + (base - tmin + 1) * delta / (delta + skew);
    };
    auto digit = [](uint32_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + d - 26); };

    std::string out;
    for (char32_t c : input)
        if (c < 0x80) out += static_cast<char>(c);
    // Must be read before the '-' is added, or the separator would count as a character of the
    // label.
    uint32_t basic = static_cast<uint32_t>(out.size()), handled = basic;
    if (basic > 0) out += '-';
    uint32_t n = 128, bias = 72;
    uint64_t delta = 0;
    // Each round inserts the smallest code point not yet handled. Everything below n is already
    // written, so while handled is short of the input size, the search for m finds one.
    while (handled < input.size()) {
        char32_t m = 0x10FFFF + 1;
        for (char32_t c : input)
            if (c >= n && c < m) m = c;
        // Skips all insertion positions for the values between n and m. The sum is held in 64 bits
        // so that the check below sees an overflow of 32 bits instead of a wrapped value.
        delta += static_cast<uint64_t>(m - n) * (handled + 1);
        if (delta > 0xFFFFFFFFu) return std::nullopt;
        n = m;
        for (char32_t c : input) {
            // A smaller code point is already in the output, so passing it moves the insertion
            // position on by one.
            if (c < n) ++delta;
            if (c == n) {
                uint64_t q = delta;
                for (uint32_t k = base;; k += base) {
                    // The threshold is held between tmin and tmax. k - bias is computed only when
                    // k is larger, so the unsigned subtraction cannot wrap.
                    uint32_t t = k <= bias ? tmin : k >= bias + tmax ? tmax : k - bias;
                    if (q < t) break;
                    out += digit(t + static_cast<uint32_t>((q - t) % (base - t)));
                    q = (q - t) / (base - t);
                }
                out += digit(static_cast<uint32_t>(q));
                // Has to run before handled is raised, since handled == basic is what marks the
                // first delta.
                bias = adapt(static_cast<uint32_t>(delta), handled + 1, handled == basic);
                delta = 0;
                ++handled;
            }
        }
        // Delta and n advance together, so the next round starts after the code point just
        // finished and does not insert it again.
        ++delta;
        ++n;
    }
    return out;
}

std::optional<std::string> domain_to_ascii(std::string_view domain) {
    auto points = utf8_code_points(domain);
    if (!points) return std::nullopt;
    std::string out;
    std::vector<char32_t> label;
    // Labels are encoded one at a time: a pure ASCII label is copied unchanged even when a
    // neighbour needs Punycode. An empty label counts as ASCII and adds nothing.
    auto flush = [&]() -> bool {
        bool ascii = true;
        for (char32_t c : label) ascii = ascii && c < 0x80;
        if (ascii) {
            for (char32_t c : label) out += static_cast<char>(c);
        } else {
            auto encoded = punycode(label);
            if (!encoded) return false;
            out += "xn--" + *encoded;
        }
        label.clear();
        return true;
    };
    for (char32_t c : *points) {
        char32_t mapped = map_domain_code_point(c);
        if (mapped == 0) continue;
        // Tested after mapping, so an ideographic full stop separates labels just as '.' does.
        if (mapped == '.') {
            if (!flush()) return std::nullopt;
            out += '.';
        } else {
            label.push_back(mapped);
        }
    }
    // The last label has no dot after it and is flushed here. A name that maps to nothing, such as
    // one made of soft hyphens only, is refused.
    if (!flush() || out.empty()) return std::nullopt;
    return out;
}

// Zero needs its own test because in_set cannot match it.
bool is_forbidden_host_byte(unsigned char b) { return b == 0 || in_set(b, "\t\n\r #/:<>?@[\\]^|"); }

bool is_forbidden_domain_byte(unsigned char b) {
    // The domain has been percent-decoded by now, so a '%' still present comes from a broken or
    // doubled escape.
    return is_forbidden_host_byte(b) || b < 0x20 || b == '%' || b == 0x7F;
}

// Returns at least one part, even for "", so callers may use back() without a check. The parts are
// views into s and must not outlive it. "1.2." gives "1", "2" and "".
std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (size_t i = 0; i <= s.size(); ++i) {
        if (i == s.size() || s[i] == '.') {
            parts.push_back(s.substr(start, i - start));
            start = i + 1;
        }
    }
    return parts;
}

// An IPv4 part: decimal, octal with a leading 0, hexadecimal with 0x.
std::optional<uint64_t> parse_ipv4_number(std::string_view s) {
    // "010" is 8, "0x10" is 16 and "09" fails because 9 is no octal digit. A bare "0x" has no
    // digits left after the prefix and counts as 0.
    if (s.empty()) return std::nullopt;
    int radix = 10;
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s.remove_prefix(2);
        radix = 16;
    } else if (s.size() >= 2 && s[0] == '0') {
        s.remove_prefix(1);
        radix = 8;
    }
    uint64_t value = 0;
    for (char c : s) {
        int d;
        if (radix == 16 && is_hex(c)) d = hex_value(c);
        else if (is_digit(c) && c - '0' < radix) d = c - '0';
        else return std::nullopt;
        value = value * radix + d;
        // Holding the value at 2^32 keeps the multiplication within 64 bits for text of any
        // length, and it still fails the limit checks in parse_ipv4.
        if (value > 0xFFFFFFFFull) value = 0x100000000ull;  // too large either way
    }
    return value;
}

// Decides whether a domain has to be an IPv4 address. One trailing dot is ignored, so "1.2.3.4."
// counts as well.
bool ends_in_number(std::string_view domain) {
    auto parts = split_dots(domain);
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    std::string_view last = parts.back();
    if (!last.empty()) {
        // All digits is enough even where parse_ipv4_number would fail: "a.09" is sent to
        // parse_ipv4 and refused there, instead of passing as a name.
        bool digits = true;
        for (char c : last) digits = digits && is_digit(c);
        if (digits) return true;
    }
    return parse_ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view domain) {
    auto parts = split_dots(domain);
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return std::nullopt;
    std::vector<uint64_t> numbers;
    for (auto part : parts) {
        auto n = parse_ipv4_number(part);
        if (!n) return std::nullopt;
        numbers.push_back(*n);
    }
    for (size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255) return std::nullopt;
    // The last number fills all bytes the earlier ones leave. "127.1" has two numbers, so the
    // limit is 2^24 and the address is (127 << 24) + 1, written as 127.0.0.1. A single number may
    // reach 2^32 - 1, which needs the 64-bit shift.
    uint64_t limit = 1ull << (8 * (5 - numbers.size()));
    if (numbers.back() >= limit) return std::nullopt;
    uint64_t address = numbers.back();
    for (size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        if (!out.empty()) out += '.';
        out += std::to_string((address >> shift) & 0xFF);
    }
    return out;
}

// Takes the text without its brackets and returns the shortened form with them. piece is the index
// of the next 16-bit group; compress is the index just after the "::" gap, or -1 when there is
// none.
std::optional<std::string> parse_ipv6(std::string_view in) {
    std::array<uint16_t, 8> address{};
    int piece = 0;
    int compress = -1;
    size_t p = 0;
    auto at = [&](size_t i) -> int { return i < in.size() ? static_cast<unsigned char>(in[i]) : kEof; };
    if (at(p) == ':') {
        // A colon at the start is valid only as half of "::".
        if (at(p + 1) != ':') return std::nullopt;
        p += 2;
        compress = ++piece;
    }
    while (at(p) != kEof) {
        if (piece == 8) return std::nullopt;
        // The colon after a group is consumed further down, so one seen here is the second of a
        // pair. A second "::" would leave the length of both gaps open and is refused.
        if (at(p) == ':') {
            if (compress != -1) return std::nullopt;
            ++p;
            // Raising piece leaves one zero group for the gap, so "::" stands for at least one
            // group.
            compress = ++piece;
            continue;
        }
        unsigned value = 0;
        int length = 0;
        while (length < 4 && is_hex(at(p))) {
            value = value * 16 + hex_value(at(p));
            ++p;
            ++length;
        }
        if (at(p) == '.') {
            if (length == 0) return std::nullopt;
            // The digits were read as hexadecimal, so go back and read them again as a decimal
            // IPv4 part.
            p -= length;
            // The IPv4 tail fills two groups, so index 6 is the last place it can start.
            if (piece > 6) return std::nullopt;
            int seen = 0;
            while (at(p) != kEof) {
                int v4 = -1;
                if (seen > 0) {
                    if (at(p) == '.' && seen < 4) ++p;
                    else return std::nullopt;
                }
                if (!is_digit(at(p))) return std::nullopt;
                while (is_digit(at(p))) {
                    int number = at(p) - '0';
                    if (v4 == -1) v4 = number;
                    else if (v4 == 0) return std::nullopt;
                    else v4 = v4 * 10 + number;
                    if (v4 > 255) return std::nullopt;
                    ++p;
                }
                // Two decimal parts share one group: 1.2 becomes 0x0102, and piece moves on after
                // the second and fourth part.
                address[piece] = static_cast<uint16_t>(address[piece] * 0x100 + v4);
                ++seen;
                if (seen == 2 || seen == 4) ++piece;
            }
            if (seen != 4) return std::nullopt;
            break;
        } else if (at(p) == ':') {
            ++p;
            // A single colon at the end, as in "1:", promises a group that never comes.
            if (at(p) == kEof) return std::nullopt;
        } else if (at(p) != kEof) {
            // Also catches a fifth hexadecimal digit, since the loop above stops after four.
            return std::nullopt;
        }
        address[piece++] = static_cast<uint16_t>(value);
    }
    if (compress != -1) {
        // Moves the groups read after "::" to the end, last one first, which leaves the zeros in
        // the gap. For "1::2", piece is 3 and compress is 2, so one swap exchanges index 2 with
        // index 7.
        int swaps = piece - compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return std::nullopt;
    }

    // Serialise: the first longest run of two or more zero pieces becomes "::".
    int best = -1, best_len = 1;
    for (int i = 0; i < 8;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && address[j] == 0) ++j;
        if (j - i > best_len) {
            best = i;
            best_len = j - i;
        }
        i = j;
    }
    static const char* hex = "0123456789abcdef";
    std::string out = "[";
    bool ignore0 = false;
    for (int i = 0; i < 8; ++i) {
        // Skips the rest of the chosen run only. The flag falls at the first non-zero group, so
        // later zeros are written out.
        if (ignore0 && address[i] == 0) continue;
        ignore0 = false;
        if (i == best) {
            // The group before the run has already written its own ':', so one more completes the
            // "::". At index 0 nothing came before and both are needed.
            out += i == 0 ? "::" : ":";
            ignore0 = true;
            continue;
        }
        std::string digits;
        // Digits come out lowest first and go in at the front, without leading zeros. A zero group
        // gives no digits and is written as "0" below.
        for (unsigned v = address[i]; v != 0; v >>= 4) digits.insert(digits.begin(), hex[v & 15]);
        out += digits.empty() ? "0" : digits;
        if (i != 7) out += ':';
    }
    return out + "]";
}

// Brackets mean IPv6 for any scheme. Beyond that, only special schemes get domain handling; other
// hosts keep their case and their escapes.
std::optional<std::string> parse_host(std::string_view input, bool special) {
    if (!input.empty() && input.front() == '[') {
        if (input.size() < 2 || input.back() != ']') return std::nullopt;
        return parse_ipv6(input.substr(1, input.size() - 2));
    }
    if (!special) {  // opaque host
        std::string out;
        for (unsigned char b : input) {
            if (is_forbidden_host_byte(b)) return std::nullopt;
            append_encoded(out, b, EncodeSet::C0);
        }
        return out;
    }
    // Decoding comes before mapping and checking, so "ex%61mple.com" equals "example.com", and
    // "a%2Fb" is refused for the slash it hides.
    auto ascii = domain_to_ascii(percent_decode(input));
    if (!ascii) return std::nullopt;
    for (unsigned char b : *ascii)
        if (is_forbidden_domain_byte(b)) return std::nullopt;
    if (ends_in_number(*ascii)) return parse_ipv4(*ascii);
    return ascii;
}

bool is_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

// The path buffer keeps escapes as typed, so the encoded spellings of a dot have to be recognised
// too, in either case.
bool is_single_dot(std::string_view s) { return s == "." || ascii_iequals(s, "%2e"); }
bool is_double_dot(std::string_view s) {
    return s == ".." || ascii_iequals(s, ".%2e") || ascii_iequals(s, "%2e.") || ascii_iequals(s, "%2e%2e");
}

enum class State {
    SchemeStart,
    Scheme,
    SpecialAuthoritySlashes,
    SpecialAuthorityIgnoreSlashes,
    PathOrAuthority,
    Authority,
    Host,
    Port,
    File,
    FileSlash,
    FileHost,
    PathStart,
    Path,
    OpaquePath,
    Query,
    Fragment,
};

}  // namespace

bool is_special_scheme(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
           scheme == "file";
}

// file is special but has no port, so it falls through to absent. The comparison is case-sensitive
// and expects the lower-case form parse_url stores.
std::optional<uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

std::optional<uint16_t> ParsedUrl::effective_port() const { return port ? port : default_port(scheme); }

// Because effective ports are compared, an absent port equals an explicit default: https without a
// port matches https with 443.
bool same_origin(const ParsedUrl& a, const ParsedUrl& b) {
    return a.scheme == b.scheme && a.host == b.host && a.effective_port() == b.effective_port();
}

std::string ParsedUrl::href() const {
    std::string out = scheme + ":";
    if (has_host) {
        out += "//";
        if (!username.empty() || !password.empty()) {
            out += username;
            if (!password.empty()) out += ":" + password;
            out += "@";
        }
        out += host;
        if (port) out += ":" + std::to_string(*port);
    } else if (!opaque_path && path.size() > 1 && path[0] == '/' && path[1] == '/') {
        out += "/.";  // keeps "//x" from reading as an authority
    }
    out += path;
    if (query) out += "?" + *query;
    if (fragment) out += "#" + *fragment;
    return out;
}

std::optional<ParsedUrl> parse_url(std::string_view text) {
    // Leading and trailing C0 controls and blanks go; tabs and line breaks
    // anywhere are ignored.
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
    std::string in;
    for (char c : text)
        if (c != '\t' && c != '\n' && c != '\r') in += c;

    ParsedUrl url;
    std::vector<std::string> segments;
    std::string buffer;
    bool special = false, at_seen = false, inside_brackets = false, password_seen = false;
    State state = State::SchemeStart;
    // Signed, because states step p back, and at() answers kEof for positions outside the text.
    const long n = static_cast<long>(in.size());
    auto at = [&](long i) -> int { return i >= 0 && i < n ? static_cast<unsigned char>(in[i]) : kEof; };
    auto shorten = [&]() {
        if (url.scheme == "file" && segments.size() == 1 && segments[0].size() == 2 && is_alpha(segments[0][0]) &&
            segments[0][1] == ':')
            return;
        if (!segments.empty()) segments.pop_back();
    };

    // A state that ends with --p hands the same byte to the next state, since the loop raises p
    // again. The position n is visited too, with kEof, so each state can finish its component.
    for (long p = 0;; ++p) {
        const int c = at(p);
        const bool slashlike = c == '/' || (special && c == '\\');
        const bool host_end = c == kEof || slashlike || c == '?' || c == '#';
        switch (state) {
            case State::SchemeStart:
                if (!is_alpha(c)) return std::nullopt;  // no scheme, and no base to resolve against
                buffer += to_lower(static_cast<char>(c));
                state = State::Scheme;
                break;
            case State::Scheme:
                if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
                    buffer += to_lower(static_cast<char>(c));
                } else if (c == ':') {
                    url.scheme = std::move(buffer);
                    // A moved-from string has unspecified content, so it must be cleared before
                    // reuse.
                    buffer.clear();
                    special = is_special_scheme(url.scheme);
                    if (url.scheme == "file") {
                        state = State::File;
                    } else if (special) {
                        state = State::SpecialAuthoritySlashes;
                    } else if (at(p + 1) == '/') {
                        state = State::PathOrAuthority;
                        ++p;
                    } else {
                        url.opaque_path = true;
                        state = State::OpaquePath;
                    }
                } else {
                    return std::nullopt;
                }
                break;
            case State::SpecialAuthoritySlashes:
                state = State::SpecialAuthorityIgnoreSlashes;
                if (c == '/' && at(p + 1) == '/') ++p;
                else --p;
                break;
            case State::SpecialAuthorityIgnoreSlashes:
                if (c != '/' && c != '\\') {
                    state = State::Authority;
                    --p;
                }
                break;
            case State::PathOrAuthority:
                if (c == '/') {
                    state = State::Authority;
                } else {
                    state = State::Path;
                    --p;
                }
                break;
            case State::Authority:
                if (c == '@') {
                    // A further '@' shows that the previous one belonged to the credentials, so it
                    // goes back in encoded: in "a@b@host" the user name is "a%40b".
                    if (at_seen) buffer.insert(0, "%40");
                    at_seen = true;
                    for (unsigned char b : buffer) {
                        // Only the first colon splits name from password; later ones are encoded
                        // as part of the password. The flag lives outside this loop so that it
                        // holds across a repeated '@'.
                        if (b == ':' && !password_seen) {
                            password_seen = true;
                            continue;
                        }
                        append_encoded(password_seen ? url.password : url.username, b, EncodeSet::Userinfo);
                    }
                    buffer.clear();
                } else if (host_end) {
                    // Credentials with nothing after the '@' have no host to belong to.
                    if (at_seen && buffer.empty()) return std::nullopt;
                    // Goes back to the first byte after the last '@', or after the slashes when
                    // there was none, so Host reads those bytes again. This works because buffer
                    // holds exactly one byte for each input byte read.
                    p -= static_cast<long>(buffer.size()) + 1;
                    buffer.clear();
                    state = State::Host;
                } else {
                    buffer += static_cast<char>(c);
                }
                break;
            case State::Host:
                if ((c == ':' && !inside_brackets) || host_end) {
                    if (buffer.empty() && (c == ':' || special)) return std::nullopt;
                    auto host = parse_host(buffer, special);
                    if (!host) return std::nullopt;
                    url.host = std::move(*host);
                    url.has_host = true;
                    buffer.clear();
                    if (c == ':') {
                        state = State::Port;
                    } else {
                        state = State::PathStart;
                        --p;
                    }
                } else {
                    if (c == '[') inside_brackets = true;
                    if (c == ']') inside_brackets = false;
                    buffer += static_cast<char>(c);
                }
                break;
            case State::Port:
                if (is_digit(c)) {
                    buffer += static_cast<char>(c);
                } else if (host_end) {
                    if (!buffer.empty()) {
                        unsigned long value = 0;
                        for (char d : buffer) {
                            value = value * 10 + (d - '0');
                            // Checked after each digit, so a long run of digits cannot overflow
                            // value.
                            if (value > 65535) return std::nullopt;
                        }
                        // An absent default compares unequal to any number, so schemes without a
                        // default keep their port.
                        if (default_port(url.scheme) != value) url.port = static_cast<uint16_t>(value);
                        buffer.clear();
                    }
                    state = State::PathStart;
                    --p;
                } else {
                    return std::nullopt;
                }
                break;
            case State::File:
                url.host.clear();
                url.has_host = true;
                if (c == '/' || c == '\\') {
                    state = State::FileSlash;
                } else {
                    state = State::Path;
                    --p;
                }
                break;
            case State::FileSlash:
                if (c == '/' || c == '\\') {
                    state = State::FileHost;
                } else {
                    state = State::Path;
                    --p;
                }
                break;
            case State::FileHost:
                if (host_end) {
                    --p;
                    // buffer is deliberately left filled here, so Path finds the drive letter in
                    // it and stores it as the first segment.
                    if (is_windows_drive_letter(buffer)) {
                        state = State::Path;  // "file://C:/x": the letter starts the path
                    } else {
                        if (!buffer.empty()) {
                            auto host = parse_host(buffer, true);
                            if (!host) return std::nullopt;
                            // localhost means this machine, the same as no host, so both spellings
                            // give one form.
                            url.host = *host == "localhost" ? "" : std::move(*host);
                        }
                        buffer.clear();
                        state = State::PathStart;
                    }
                } else {
                    buffer += static_cast<char>(c);
                }
                break;
            case State::PathStart:
                // Special schemes go to Path even at the end of the text, where an empty segment
                // is stored and the path becomes "/". For other schemes the path can stay empty.
                if (special) {
                    state = State::Path;
                    if (c != '/' && c != '\\') --p;
                } else if (c == '?') {
                    url.query.emplace();
                    state = State::Query;
                } else if (c == '#') {
                    url.fragment.emplace();
                    state = State::Fragment;
                } else if (c != kEof) {
                    state = State::Path;
                    if (c != '/') --p;
                }
                break;
            case State::Path:
                if (c == kEof || slashlike || c == '?' || c == '#') {
                    if (is_double_dot(buffer)) {
                        shorten();
                        // Dots at the end of a path name a directory, and the empty segment gives
                        // it the trailing slash: "/a/b/.." becomes "/a/". When a slash follows,
                        // the next segment provides it.
                        if (!slashlike) segments.emplace_back();
                    } else if (is_single_dot(buffer) && !slashlike) {
                        segments.emplace_back();
                    } else if (!is_single_dot(buffer)) {
                        if (url.scheme == "file" && segments.empty() && is_windows_drive_letter(buffer)) {
                            // "C|" is stored as "C:", the only form shorten recognises as a drive
                            // letter.
                            buffer[1] = ':';
                            url.host.clear();
                        }
                        segments.push_back(buffer);
                    }
                    buffer.clear();
                    if (c == '?') {
                        url.query.emplace();
                        state = State::Query;
                    } else if (c == '#') {
                        url.fragment.emplace();
                        state = State::Fragment;
                    }
                } else {
                    append_encoded(buffer, static_cast<unsigned char>(c), EncodeSet::Path);
                }
                break;
            case State::OpaquePath:
                if (c == '?') {
                    url.query.emplace();
                    state = State::Query;
                } else if (c == '#') {
                    url.fragment.emplace();
                    state = State::Fragment;
                } else if (c != kEof) {
                    append_encoded(url.path, static_cast<unsigned char>(c), EncodeSet::C0);
                }
                break;
            case State::Query:
                if (c == '#' || c == kEof) {
                    // Encoded once complete, with a set that depends on the scheme: a single quote
                    // is escaped for special schemes and kept for others.
                    for (unsigned char b : buffer)
                        append_encoded(*url.query, b, special ? EncodeSet::SpecialQuery : EncodeSet::Query);
                    buffer.clear();
                    if (c == '#') {
                        url.fragment.emplace();
                        state = State::Fragment;
                    }
                } else {
                    buffer += static_cast<char>(c);
                }
                break;
            case State::Fragment:
                // Nothing ends a fragment but the end of the text, so a further '#' is kept as
                // part of it.
                if (c != kEof) append_encoded(*url.fragment, static_cast<unsigned char>(c), EncodeSet::Fragment);
                break;
        }
        // After a --p at the end, p is n - 1 and the loop goes round again, so the new state still
        // sees kEof. It stops only once a state has consumed the end.
        if (p >= n) break;
    }

    // An opaque path was written straight into url.path and must not be cleared. Otherwise each
    // segment brings its own slash, so "a" and "" give "/a/".
    if (!url.opaque_path) {
        url.path.clear();
        for (const auto& segment : segments) url.path += "/" + segment;
    }
    return url;
}

}  // namespace tavrin
