/*
 * Reads fields out of JSON of uncertain shape, offers small text helpers, and parses JSON under a
 * nesting limit. The value readers find a key through member and then test its type, so a missing
 * key and a wrong type end alike; read_field turns that outcome into a record's default. Helpers
 * that trim, count or cut text step through it by code point, while the ASCII ones work byte by
 * byte. Both parsers run the same refusal check before nlohmann's reader builds anything. No state
 * is kept between calls, but member and value_array hand out views into the caller's value.
 */
#include "core/json_util.h"

#include <algorithm>

#include <chrono>
#include <cmath>

#include "core/utf8.h"

namespace tavrin {

// The pointer leads into value itself, so it holds only while value lives and is not changed. A
// member that is JSON null is present and gives a non-null pointer; the typed readers then reject
// it by its type.
const Json* member(const Json& value, std::string_view key) {
    if (!value.is_object()) return nullptr;
    auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
}

std::string value_str(const Json& value, std::string_view key) {
    const Json* m = member(value, key);
    return (m && m->is_string()) ? m->get<std::string>() : std::string();
}

bool value_bool(const Json& value, std::string_view key) {
    const Json* m = member(value, key);
    return m && m->is_boolean() && m->get<bool>();
}

// The references point into value, so the caller must keep it alive and unchanged while using the
// list; a temporary must not be passed and its result kept. Elements are not checked, so they can
// be of any JSON type.
std::vector<std::reference_wrapper<const Json>> value_array(const Json& value, std::string_view key) {
    std::vector<std::reference_wrapper<const Json>> out;
    const Json* m = member(value, key);
    if (m && m->is_array()) {
        out.reserve(m->size());
        for (const Json& element : *m) out.emplace_back(element);
    }
    return out;
}

std::optional<int64_t> json_i64(const Json& value) {
    // is_number_integer is also true for numbers stored as unsigned, so those are left to the
    // range check below. Converting them here would turn a value above INT64_MAX negative.
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<int64_t>();
    if (value.is_number_unsigned()) {
        uint64_t u = value.get<uint64_t>();
        // 9223372036854775807 still fits and is returned; 9223372036854775808 gives nullopt
        // instead of wrapping.
        if (u <= static_cast<uint64_t>(INT64_MAX)) return static_cast<int64_t>(u);
    }
    return std::nullopt;
}

std::optional<int64_t> value_i64(const Json& value, std::string_view key) {
    const Json* m = member(value, key);
    return m ? json_i64(*m) : std::nullopt;
}

std::optional<double> json_number(const Json& value) {
    if (value.is_number_float()) return value.get<double>();
    // Unsigned has to be tested before integer, which is true for both: 18446744073709551615 read
    // as int64_t would come out as -1. Integers beyond 2^53 may be rounded by the conversion to
    // double.
    if (value.is_number_unsigned()) return static_cast<double>(value.get<uint64_t>());
    if (value.is_number_integer()) return static_cast<double>(value.get<int64_t>());
    return std::nullopt;
}

std::optional<double> value_number(const Json& value, std::string_view key) {
    const Json* m = member(value, key);
    return m ? json_number(*m) : std::nullopt;
}

void read_field(const Json& value, std::string_view key, std::string& field) { field = value_str(value, key); }
void read_field(const Json& value, std::string_view key, int64_t& field) { field = value_i64(value, key).value_or(0); }
void read_field(const Json& value, std::string_view key, double& field) {
    field = value_number(value, key).value_or(0.0);
}
void read_field(const Json& value, std::string_view key, bool& field) { field = value_bool(value, key); }
void read_field(const Json& value, std::string_view key, Json& field) {
    // Unlike the overloads above, a missing member leaves field untouched. A member that is null
    // counts as present and overwrites it.
    if (const Json* m = member(value, key)) field = *m;
}

namespace {

// The code point at text[i], advancing i past it; an ill-formed part
// counts as one U+FFFD, so that cuts and trims never split a character or
// take a stray byte for white space.
uint32_t next_code_point(std::string_view text, size_t& i) {
    Utf8Char c = next_utf8_char(text, i);
    i += c.length;
    return c.code_point;
}

bool is_white_space(uint32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

}  // namespace

// One forward pass: start is fixed at the first character that is not white space, and end moves
// behind each later one, so inner spaces survive. For " a b " start is 1 and end is 4, which gives
// "a b". Text of white space alone never sets seen and gives an empty string.
std::string trim(std::string_view text) {
    size_t start = 0, end = 0, i = 0;
    bool seen = false;
    while (i < text.size()) {
        size_t at = i;
        uint32_t cp = next_code_point(text, i);
        if (!is_white_space(cp)) {
            if (!seen) {
                start = at;
                seen = true;
            }
            end = i;
        }
    }
    return seen ? std::string(text.substr(start, end - start)) : std::string();
}

bool is_blank(std::string_view text) { return trim(text).empty(); }

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
        if (x != y) return false;
    }
    return true;
}

// i stops only on character boundaries, so a multi-byte character is kept whole or left out. Text
// shorter than max_chars comes back complete.
std::string take_chars(std::string_view text, size_t max_chars) {
    size_t i = 0, n = 0;
    while (i < text.size() && n < max_chars) {
        next_code_point(text, i);
        ++n;
    }
    return std::string(text.substr(0, i));
}

size_t count_chars(std::string_view text) {
    size_t i = 0, n = 0;
    while (i < text.size()) {
        next_code_point(text, i);
        ++n;
    }
    return n;
}

std::optional<std::string> first_string(const std::vector<std::string>& texts) {
    for (const auto& t : texts) {
        std::string trimmed = trim(t);
        if (!trimmed.empty()) return trimmed;
    }
    return std::nullopt;
}

std::string first_non_blank(const std::vector<std::string>& texts, std::string fallback) {
    std::optional<std::string> found = first_string(texts);
    return found ? std::move(*found) : std::move(fallback);
}

// NaN and both infinities become nullopt, the same as no value; JSON has no way to write them.
std::optional<double> finite_f64(std::optional<double> value) {
    if (value && std::isfinite(*value)) return value;
    return std::nullopt;
}

std::string url_encode(std::string_view text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    // The bytes are read as unsigned, because a negative char would give a negative index into
    // hex. Text is encoded byte by byte, so a space becomes "%20" and the two bytes C3 A9 become
    // "%C3%A9".
    for (unsigned char c : text) {
        bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == '_' || c == '~';
        if (keep) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0xF]);
        }
    }
    return out;
}

// The result is the count of milliseconds since the system clock's epoch as decimal digits, not a
// calendar date; a clock set before the epoch gives "0".
std::string iso_now() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return std::to_string(ms < 0 ? 0 : ms);
}

// Only brackets and string limits are tracked, not whether the text is valid or the brackets
// match; that is left to the parser. "[[]]" gives 2 and "[][]" gives 1.
size_t json_text_depth(std::string_view text, size_t limit) {
    size_t depth = 0, deepest = 0;
    bool in_string = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            // Skips the escaped character, so that \" does not end the string and brackets after
            // it are not counted.
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            // deepest is updated inside the condition, only when depth sets a new high. Passing
            // limit ends the scan at once with limit + 1, so the result is exact only up to limit.
            if (++depth > deepest && (deepest = depth) > limit) return deepest;
        } else if ((c == ']' || c == '}') && depth > 0) {
            // The test above keeps a stray closing bracket from wrapping the unsigned depth around
            // to a huge number.
            --depth;
        }
    }
    return deepest;
}

size_t json_depth(const Json& value) {
    size_t deepest = 0;
    // An explicit stack takes the place of recursion, so deep values use heap and not call stack.
    // Each entry pairs a value with the number of containers around it: for [[]] the outer array
    // is taken with 0 and the inner with 1, giving 2.
    std::vector<std::pair<const Json*, size_t>> pending{{&value, 0}};
    while (!pending.empty()) {
        auto [v, above] = pending.back();
        pending.pop_back();
        if (!v->is_structured()) continue;
        deepest = std::max(deepest, above + 1);
        for (const Json& child : *v) pending.emplace_back(&child, above + 1);
    }
    return deepest;
}

namespace {

// What strict JSON refuses before nlohmann's reader sees the text: a
// byte-order mark (which the reader would skip) and nesting too deep to
// walk safely. The reason, or nullopt when the text may be parsed.
std::optional<std::string> refused_before_parsing(std::string_view text) {
    if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF")
        return "invalid JSON: a byte-order mark is not allowed";
    // Exactly kMaxJsonDepth levels pass. The scan stops one level beyond that, so hostile nesting
    // costs no more than reading up to that point.
    if (json_text_depth(text) > kMaxJsonDepth)
        return "JSON nested deeper than " + std::to_string(kMaxJsonDepth) + " levels";
    return std::nullopt;
}

}  // namespace

Result<Json> parse_json_checked(std::string_view text) {
    if (auto refused = refused_before_parsing(text)) return Error(*refused);
    // The reader's message is wanted here, so this parse uses the throwing
    // form; nothing escapes.
    try {
        return Json::parse(text.begin(), text.end());
    } catch (const Json::exception& e) {
        return Error(e.what());
    }
}

std::optional<Json> parse_json(std::string_view text) {
    if (refused_before_parsing(text)) return std::nullopt;
    // The last argument turns exceptions off: a syntax error yields a discarded value, which must
    // be caught below before anyone uses it as JSON.
    Json parsed = Json::parse(text.begin(), text.end(), nullptr, false);
    if (parsed.is_discarded()) return std::nullopt;
    return parsed;
}

std::string dump_json(const Json& value, int indent) {
    return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

}  // namespace tavrin
