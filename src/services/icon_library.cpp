/*
 * Downloads an icon library and turns its "icons" list into uniform entries with an id, a name and
 * a url. Different key spellings are accepted, and each failure is reported as an envelope that
 * names the stage it came from.
 */
#include "services/icon_library.h"

#include "core/envelope.h"
#include "core/http.h"

namespace tavrin {
namespace {

// The order of the keys is the order of preference, since their texts are handed to first_string
// in that order.
std::optional<std::string> first_of(const Json& element, std::initializer_list<const char*> keys) {
    std::vector<std::string> texts;
    for (const char* key : keys) texts.push_back(value_str(element, key));
    return first_string(texts);
}

bool has_http_scheme(const std::string& url) { return url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0; }

}  // namespace

Json icon_entries(const Json& document) {
    Json entries = Json::array();
    size_t position = 0;
    for (const Json& element : value_array(document, "icons")) {
        // Counts skipped elements too, so a fallback shows the place in the document. If the
        // second of three has no address, an unnamed third still gets id "2" and name "Icon 3".
        size_t at = position++;
        auto url = first_of(element, {"url", "src", "href"});
        if (!url) continue;
        Json entry = Json::object();
        entry["id"] = first_of(element, {"id", "name"}).value_or(std::to_string(at));
        entry["name"] = first_of(element, {"name", "id"}).value_or("Icon " + std::to_string(at + 1));
        entry["url"] = *url;
        entries.push_back(std::move(entry));
    }
    return entries;
}

Json fetch_icon_library_command(const Json& payload) {
    std::string url = value_str(payload, "url");
    if (!has_http_scheme(url)) return fail("Invalid icon library URL.");

    // Icon hosts are plain web hosts: no product user agent, no time-out.
    HttpClient client;
    HttpRequest request;
    request.url = url;
    request.max_body_bytes = kMaxJsonReplyBytes;
    auto sent = client.send(request);
    if (!sent) return fail("Icon library failed: " + sent.error().message());
    // Tested before the body error, so a refused request is reported by its status even when its
    // body was cut short.
    if (!sent->success()) return fail("Icon library HTTP " + std::to_string(sent->status));
    if (sent->body_error) return fail("Icon library parse failed: " + cut_short_message(*sent->body_error));
    std::string body = sent->text();
    auto document = parse_json_checked(body);
    if (!document) return fail("Icon library parse failed: " + document.error().message());
    return ok("Icon library loaded.", icon_entries(*document));
}

}  // namespace tavrin
