#include "core/http.h"
namespace tavrin {
HttpClient::HttpClient(HttpSetup) {}
Result<HttpResponse> HttpClient::send(const HttpRequest&) const { return Error("HTTP layer not built yet"); }
Result<HttpClient> http_client() { return HttpClient(HttpSetup::OutsideService); }
std::string HttpResponse::header(std::string_view) const { return {}; }
std::string HttpResponse::text() const { return body; }
std::string decode_text(std::string_view bytes, std::string_view) { return std::string(bytes); }
}  // namespace tavrin
