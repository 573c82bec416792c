#include "emby/request.h"

#include <future>

#include "core/log.h"
#include "core/runtime.h"

namespace tavrin {
namespace {

constexpr size_t kErrorBodyChars = 160;

bool fit_for_header(std::string_view value) {
    for (unsigned char c : value) {
        if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
    }
    return true;
}

}  // namespace

Result<Json> parse_json_text(const std::string& text) {
    // The reader's message is wanted here, so this one parse uses the
    // throwing form; nothing escapes.
    try {
        return Json::parse(text);
    } catch (const Json::exception& e) {
        return Error(e.what());
    }
}

const char* method_name(HttpMethod method) {
    switch (method) {
        case HttpMethod::Get: return "GET";
        case HttpMethod::Post: return "POST";
        case HttpMethod::Delete: return "DELETE";
    }
    return "GET";
}

std::string auth_header() {
    return "MediaBrowser Client=\"Tavrin\", Device=\"Windows\", DeviceId=\"tavrin-velt\", Version=\"" +
           std::string(kEmbyClientVersion) + "\"";
}

HttpHeaders emby_headers(const Json& config) {
    HttpHeaders headers;
    headers.emplace_back("Content-Type", "application/json");
    headers.emplace_back("X-Emby-Authorization", auth_header());
    std::string token = value_str(config, "embyAccessToken");
    if (fit_for_header(token)) headers.emplace_back("X-Emby-Token", std::move(token));
    return headers;
}

std::string normalize_server_url(std::string_view text) {
    std::string out = trim(text);
    while (!out.empty() && out.back() == '/') out.pop_back();
    return out;
}

Result<Json> emby_fetch(const Json& config, HttpMethod method, std::string_view path,
                        const std::optional<Json>& body) {
    return emby_fetch(config, method, path, body, nullptr);
}

Result<Json> emby_fetch(const Json& config, HttpMethod method, std::string_view path,
                        const std::optional<Json>& body, std::shared_ptr<CancelToken> cancel) {
    HttpRequest request;
    request.method = method_name(method);
    request.url = value_str(config, "embyServerUrl") + std::string(path);
    request.headers = emby_headers(config);
    // The token must not follow a redirect to another origin.
    request.origin_bound_headers = {"X-Emby-Token"};
    if (body) request.body = dump_json(*body);
    request.cancel = cancel;

    auto sent = HttpClient::media_server().send(request);
    if (!sent) return Error(sent.error().message());
    const HttpResponse& response = sent.value();
    std::string text = response.text();

    if (!response.success()) {
        // An abandoned request belongs to nobody any more: it stays silent.
        if (!(cancel && cancel->cancelled()))
            append_log("WARN", "Emby request failed: HTTP " + std::to_string(response.status) + " " + std::string(path));
        return Error("HTTP " + std::to_string(response.status) + " " + take_chars(text, kErrorBodyChars));
    }
    if (trim(text).empty()) return Json::object();
    return parse_json_text(text);
}

std::optional<Result<Json>> emby_fetch_with_limit(const Json& config, HttpMethod method, std::string path,
                                                  std::optional<Json> body, std::chrono::milliseconds limit) {
    auto cancel = std::make_shared<CancelToken>();
    auto future = spawn_task([config, method, path = std::move(path), body = std::move(body), cancel] {
        return emby_fetch(config, method, path, body, cancel);
    });
    if (auto done = wait_with_limit(future, limit)) return std::move(*done);
    cancel->cancel();
    return std::nullopt;
}

Result<Json> get_playback_info(const Json& config, std::string_view item_id) {
    std::string path = "/Items/" + url_encode(item_id) + "/PlaybackInfo?UserId=" +
                       url_encode(value_str(config, "embyUserId"));
    return emby_fetch(config, HttpMethod::Post, path, Json{{"DeviceProfile", Json::object()}});
}

}  // namespace tavrin
