// Login and login test: the two requests that run before there is a token,
// and the profile record the login leaves behind.

#include <optional>

#include "core/envelope.h"
#include "core/settings_store.h"
#include "emby/bodies.h"
#include "emby/request.h"
#include "media/server_config.h"
#include "media/server_profile.h"
#include "media/uuid.h"

namespace tavrin {
namespace {

// Upper bound on how much of a refused login's reply body is quoted in the error, so a long error
// page does not fill the message.
constexpr size_t kErrorBodyChars = 160;

// What a successful authenticate hands back. The reply is kept whole because the two commands pick
// different fields from it.
struct Authenticated {
    Json reply;
    std::string public_name;  // "" when the public information gave none
};

// The public server name: trimmed ServerName, else trimmed LocalAddress.
std::string public_server_name(const HttpClient& client, const std::string& base) {
    HttpRequest request;
    request.method = "GET";
    request.url = base + "/System/Info/Public";
    request.headers = {{"X-Emby-Authorization", auth_header()}};
    request.max_body_bytes = kMaxJsonReplyBytes;
    request.reply_timeout = json_reply_time_limit();
    auto sent = client.send(request);
    // A failed request, an error status, a broken-off body and, below, unreadable JSON all end in
    // an empty name instead of an error. The login has already been accepted by then, and a
    // missing display name must not undo it.
    if (!sent || !sent->success() || sent->body_error) return "";
    auto info = parse_json_checked(sent->text());
    if (!info) return "";
    std::string name = trim(value_str(*info, "ServerName"));
    if (!name.empty()) return name;
    return trim(value_str(*info, "LocalAddress"));
}

// The steps both commands share. `failed` is the command's own prefix
// ("Emby login failed" or "Emby login test failed").
Result<Authenticated> authenticate(const std::string& base, const LoginPayload& login, const std::string& failed) {
    // One client serves both the login request and the request for the public name that follows
    // it.
    HttpClient client = HttpClient::long_transfer();
    HttpRequest request;
    request.method = "POST";
    request.url = base + "/Users/AuthenticateByName";
    request.headers = {{"Content-Type", "application/json"}, {"X-Emby-Authorization", auth_header()}};
    // The user name is trimmed, but the password is sent exactly as typed, since blanks may be
    // part of it.
    request.body = dump_json(Json{{"Username", trim(login.username)}, {"Pw", login.password}});
    request.max_body_bytes = kMaxJsonReplyBytes;
    request.reply_timeout = json_reply_time_limit();

    auto sent = client.send(request);
    if (!sent) return Error(failed + ": " + sent.error().message());
    // Tested before the status, because a body that broke off can be neither quoted nor parsed in
    // full. Such a reply is reported by its body error even when the status was an error too.
    if (sent->body_error) return Error(failed + ": " + cut_short_message(*sent->body_error));
    std::string text = sent->text();
    if (!sent->success())
        return Error(failed + ": HTTP " + std::to_string(sent->status) + " " + take_chars(text, kErrorBodyChars));
    auto reply = parse_json_checked(text);
    // This text does not use the command's prefix, so login and login test report an unreadable
    // reply in the same words.
    if (!reply) return Error("Emby login response failed: " + reply.error().message());
    // The public name is asked for only once the login reply has been parsed, so a refused login
    // costs a single request.
    return Authenticated{std::move(reply).value(), public_server_name(client, base)};
}

// Expects the address after normalize_server_url. A user name of blanks counts as missing, while a
// password of blanks counts as given, in line with how authenticate sends them.
bool required_fields_given(const std::string& base, const LoginPayload& login) {
    return !base.empty() && !trim(login.username).empty() && !login.password.empty();
}

// Gives an empty string when the reply has no User object, so callers need no check of their own.
std::string reply_user_field(const Json& reply, std::string_view key) {
    const Json* user = member(reply, "User");
    return user ? value_str(*user, key) : std::string();
}

// The user name as the server spells it, else the one that was typed.
std::string reply_user_name(const Json& reply, const LoginPayload& login) {
    const Json* user = member(reply, "User");
    const Json* name = user ? member(*user, "Name") : nullptr;
    // A Name that is missing or not a string falls back to the typed one; an empty string from the
    // server is kept as it is.
    if (name && name->is_string()) return name->get<std::string>();
    return trim(login.username);
}

std::string text_id(const Json& entry) { return value_str(entry, "id"); }

}  // namespace

// Goes through the same exchange as login_emby but does not call update_config, so the stored
// profiles and the active server stay as they were. The caller gets the user and token fields in
// the answer instead.
Json test_emby_login(CommandContext&, const LoginPayload& login) {
    std::string base = normalize_server_url(login.server_url);
    if (!required_fields_given(base, login)) return fail("Server, username and password are required.");
    auto auth = authenticate(base, login, "Emby login test failed");
    if (!auth) return fail(auth.error());
    const Json& reply = auth->reply;
    return ok("Emby login test succeeded.", Json{
                                                {"serverName", auth->public_name},
                                                {"username", reply_user_name(reply, login)},
                                                {"userId", reply_user_field(reply, "Id")},
                                                {"accessToken", value_str(reply, "AccessToken")},
                                            });
}

// The network exchange is finished before update_config is called, and its callback only combines
// the received reply with the current settings. The callback picks the server and line ids, finds
// or creates the profile, updates its line and login fields, and returns a patch with the new
// server list and the session.
Json login_emby(CommandContext&, const LoginPayload& login) {
    std::string base = normalize_server_url(login.server_url);
    if (!required_fields_given(base, login)) return fail("Server, username and password are required.");
    auto auth = authenticate(base, login, "Emby login failed");
    if (!auth) return fail(auth.error());
    const Json& reply = auth->reply;

    // The profile is rebuilt from the file as it is at the moment of the
    // write, so a profile change saved while the server was answering
    // survives.
    auto written = update_config([&](const Json& settings) -> Result<Json> {
        // A blank id cannot name a profile that the projection could make
        // active, so it counts as no id.
        std::string server_id;
        // The id in the payload wins, then the active server, then a new id. A login that names no
        // server while "s1" is active therefore renews profile "s1", and only a program without an
        // active server gets a new one this way.
        if (login.server_id && !trim(*login.server_id).empty()) server_id = *login.server_id;
        else if (std::string active = trim(value_str(settings, "activeServerId")); !active.empty()) server_id = active;
        else server_id = "server-" + new_uuid_v4_string();
        // A newly made id matches no stored line, so a login without a line id adds a line below
        // instead of changing an existing one.
        std::string line_id = login.line_id ? *login.line_id : "line-" + new_uuid_v4_string();

        // The settings are read-only here, so the list is copied and the changes are made to the
        // copy. A missing or malformed list starts as an empty one.
        Json servers = Json::array();
        if (const Json* stored = member(settings, "servers"); stored && stored->is_array()) servers = *stored;

        // Stays null until a stored entry matches, and the test after the loop relies on that. A
        // match is copied whole, so the later steps start from all its stored keys.
        Json profile;
        for (const Json& entry : servers) {
            if (entry.is_object() && text_id(entry) == server_id) {
                profile = entry;
                break;
            }
        }
        if (profile.is_null()) {
            ServerProfile fresh;
            fresh.id = server_id;
            fresh.name = "Emby";
            fresh.icon = "tavmark";
            fresh.username = trim(login.username);
            fresh.active_line_id = line_id;
            profile = fresh;
        }

        // Again a copy: changes to the lines reach the profile only when the merge below puts the
        // list back.
        Json lines = Json::array();
        if (const Json* stored = member(profile, "lines"); stored && stored->is_array()) lines = *stored;
        bool found = false;
        for (Json& line : lines) {
            if (line.is_object() && text_id(line) == line_id) {
                // Only the address changes, so a line keeps its name and its place in the list.
                line["url"] = base;
                found = true;
                break;
            }
        }
        // The profile's activeLineId is set to line_id below, so a line with that id has to be in
        // the list.
        if (!found) {
            ServerLine line;
            line.id = line_id;
            line.name = "主线路";
            line.url = base;
            lines.push_back(line);
        }

        // Taken once, so the profile and the session carry the same login time.
        std::string login_time = iso_now();
        std::string current_name = value_str(profile, "name");
        // Candidates in order of preference. The stored name stands behind the names the server
        // may have sent, so it serves when the server gives none, and "Emby" is the last resort.
        std::string name = first_string({auth->public_name, value_str(reply, "ServerName"),
                                         reply_user_field(reply, "ServerName"), current_name, "Emby"})
                               .value_or("Emby");
        // A stored profile and a fresh one both pass through here, so both end up with the same
        // login fields. The lines are moved in and must not be used afterwards.
        merge_object(profile, Json{
                                  {"name", name},
                                  {"username", reply_user_name(reply, login)},
                                  {"userId", reply_user_field(reply, "Id")},
                                  {"accessToken", value_str(reply, "AccessToken")},
                                  {"activeLineId", line_id},
                                  {"lines", std::move(lines)},
                                  {"lastLoginAt", login_time},
                              });

        std::string profile_id = text_id(profile);
        // Leaves out every entry with the profile's id and then appends the updated one, so an id
        // stored twice ends up once: a, b, a with a login to a becomes b, a. The profile is a
        // copy, so moving entries out of the old list does not touch it.
        Json kept = Json::array();
        for (Json& entry : servers)
            if (text_id(entry) != profile_id) kept.push_back(std::move(entry));
        kept.push_back(profile);

        // The new profile becomes the active server at once.
        ServerConfig active;
        active.server_id = profile_id;
        active.url = base;
        // The user fields are read back from the merged profile, so the session and the stored
        // profile hold the same values.
        const ServerProfile saved = profile.get<ServerProfile>();
        active.username = saved.username;
        active.user_id = saved.user_id;
        active.token = saved.access_token;
        active.last_login_at = login_time;
        Json patch = session_keys(active);
        // The server list travels in the same patch as the session keys, so the active server and
        // its profile are handed over in one update.
        patch["servers"] = std::move(kept);
        return patch;
    });
    // A failed write fails the command, although the server has accepted the login by then.
    if (!written) return fail(written.error());
    return Json{{"ok", true}, {"message", "Emby login succeeded."}, {"settings", std::move(written).value()}};
}

}  // namespace tavrin
