/*
 * Turns the JSON payload of the login commands into a LoginPayload, or into an error about the
 * first problem met. Objects are read by key and lists by position, and both ways leave the check
 * of each value to read_text_field, telling it whether the field is required. Nothing is trimmed
 * or tested for emptiness here; the login commands do that themselves.
 */
#include "emby/login_payload.h"

#include "core/dispatch.h"

namespace tavrin {
namespace {

// A list gives the fields by position: serverUrl, username, password,
// serverId, lineId.
Result<LoginPayload> read_login_sequence(const Json& list) {
    LoginPayload out;
    // Both tables point into out, so a position in the list leads straight to its field: 0 to 2
    // are the required ones, 3 and 4 the optional ones.
    std::optional<std::string>* optional_slots[] = {&out.server_id, &out.line_id};
    std::string* required_slots[] = {&out.server_url, &out.username, &out.password};
    if (list.size() > 5)
        return Error("invalid length " + std::to_string(list.size()) + ", expected fewer elements in array");
    // A list of two strings fails at the third position with "invalid length 2", while a list of
    // three stops at the fourth and leaves both ids unset. A wrong value at an earlier position is
    // reported before a missing later one.
    for (size_t i = 0; i < 5; ++i) {
        if (i >= list.size()) {
            if (i < 3)
                return Error("invalid length " + std::to_string(list.size()) +
                             ", expected struct LoginPayload with 5 elements");
            break;
        }
        auto read = read_text_field(list[i], i < 3);
        if (!read) return std::move(read).error();
        // The first dereference opens the Result, the second the optional text, so this relies on
        // a required field that passed having a value.
        if (i < 3) *required_slots[i] = **read;
        else *optional_slots[i - 3] = *read;
    }
    return out;
}

}  // namespace

Result<LoginPayload> read_login_payload(const Json& value) {
    if (value.is_array()) return read_login_sequence(value);
    if (!value.is_object()) return invalid_type(value, "struct LoginPayload");

    LoginPayload out;
    // Optionals tell a missing field from one given as an empty string, which passes here.
    std::optional<std::string> server_url, username, password;
    // The object's own (sorted) order decides which wrong value is named
    // first; missing fields are reported after every present key passed.
    for (auto it = value.begin(); it != value.end(); ++it) {
        const std::string& key = it.key();
        bool required = key == "serverUrl" || key == "username" || key == "password";
        bool optional = key == "serverId" || key == "lineId";
        // Unknown keys are skipped, whatever their value.
        if (!required && !optional) continue;
        auto read = read_text_field(*it, required);
        if (!read) return std::move(read).error();
        if (key == "serverUrl") server_url = *read;
        else if (key == "username") username = *read;
        else if (key == "password") password = *read;
        else if (key == "serverId") out.server_id = *read;
        else out.line_id = *read;
    }
    // The order is fixed, so an empty object is reported as lacking `serverUrl`.
    if (!server_url) return Error("missing field `serverUrl`");
    if (!username) return Error("missing field `username`");
    if (!password) return Error("missing field `password`");
    out.server_url = std::move(*server_url);
    out.username = std::move(*username);
    out.password = std::move(*password);
    return out;
}

}  // namespace tavrin
