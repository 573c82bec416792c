#pragma once

// Typed reads of untyped JSON records and the small text helpers every
// subsystem shares. The rules here define what "missing" means across the
// program: an absent key, a value that is not an object, and a value of
// another JSON type all read as the empty default. Numbers are strict: an
// integer is a JSON integer that fits a signed 64-bit integer (nlohmann
// stores large positive numbers as unsigned, which therefore do not count).
//
// All functions are pure and thread-safe.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/result.h"

namespace tavrin {

using Json = nlohmann::json;

// Field reads with the empty defaults.
std::string value_str(const Json& value, std::string_view key);
bool value_bool(const Json& value, std::string_view key);
std::vector<std::reference_wrapper<const Json>> value_array(const Json& value, std::string_view key);

// The same reads into a record's typed field, for the readers of records
// (one overload per field type). A Json field takes the member as it is
// and keeps its own default when the member is missing.
void read_field(const Json& value, std::string_view key, std::string& field);
void read_field(const Json& value, std::string_view key, int64_t& field);
void read_field(const Json& value, std::string_view key, double& field);
void read_field(const Json& value, std::string_view key, bool& field);
void read_field(const Json& value, std::string_view key, Json& field);

// The member under key, or nullptr when value is not an object or lacks it.
const Json* member(const Json& value, std::string_view key);

// Strict numbers: a JSON integer within int64 (never a float, text or bool).
std::optional<int64_t> json_i64(const Json& value);
std::optional<int64_t> value_i64(const Json& value, std::string_view key);
// Any JSON number (integer, unsigned or float) as a double.
std::optional<double> json_number(const Json& value);
std::optional<double> value_number(const Json& value, std::string_view key);

// The first text that is not blank, trimmed; nullopt (or fallback) when
// there is none.
std::optional<std::string> first_string(const std::vector<std::string>& texts);
std::string first_non_blank(const std::vector<std::string>& texts, std::string fallback = std::string());
std::optional<double> finite_f64(std::optional<double> value);

// Unicode White_Space trimming of UTF-8 text.
std::string trim(std::string_view text);
bool is_blank(std::string_view text);
// Only A-Z change.
std::string ascii_lower(std::string_view text);
// Equal but for the case of A-Z.
bool ascii_iequals(std::string_view a, std::string_view b);
// The first max_chars Unicode characters (code points) of UTF-8 text.
std::string take_chars(std::string_view text, size_t max_chars);
size_t count_chars(std::string_view text);

std::string url_encode(std::string_view text);
std::string iso_now();

struct EmptyStringExt {
    static std::string if_empty(std::string text, std::string fallback) {
        return text.empty() ? std::move(fallback) : std::move(text);
    }
};

// Outside input (page calls, replies of servers, services and child
// programs) is never nested deeper than this: deeper values would overflow
// the stack in every recursive walk over them (copy, dump, compare), so
// they are refused before the reader builds them.
inline constexpr size_t kMaxJsonDepth = 512;

// Parsing never throws: nullopt for anything that is not strict JSON or
// that nests deeper than kMaxJsonDepth.
std::optional<Json> parse_json(std::string_view text);
// The same with the reason on failure: the reader's own description of the
// fault (with its position), or that the text nests too deeply.
Result<Json> parse_json_checked(std::string_view text);

// How deeply a value nests: 0 for a scalar, 1 for [] or {}, 2 for [[]].
// Never recursive.
size_t json_depth(const Json& value);
// The deepest nesting of brackets in a JSON text, outside strings; stops
// counting once past limit.
size_t json_text_depth(std::string_view text, size_t limit = kMaxJsonDepth);
// Dumping never throws: invalid UTF-8 is replaced with U+FFFD.
std::string dump_json(const Json& value, int indent = -1);

}  // namespace tavrin
