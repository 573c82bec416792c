/*
 * Builds the JSON object a command answers with; a failure carries no "data" key, and the other
 * fail overloads hand their text to the string_view one.
 */
#include "core/envelope.h"

namespace tavrin {

Json ok(std::string_view message, Json data) {
    Json out = Json::object();
    out["ok"] = true;
    out["message"] = std::string(message);
    out["data"] = std::move(data);
    return out;
}

Json fail(std::string_view message) {
    Json out = Json::object();
    out["ok"] = false;
    out["message"] = std::string(message);
    return out;
}

Json fail(const std::string& message) { return fail(std::string_view(message)); }
// Without this overload a string literal would convert equally well to string_view and
// std::string, and the call would be ambiguous.
Json fail(const char* message) { return fail(std::string_view(message)); }
Json fail(const Error& error) { return fail(std::string_view(error.message())); }

}  // namespace tavrin
