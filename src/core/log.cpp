#include "core/log.h"

#include <ctime>
#include <fcntl.h>
#include <unistd.h>

#include "core/json_util.h"
#include "core/settings_store.h"
#include "core/url.h"

namespace tavrin {

std::string local_time_text(const char* format) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char buffer[64];
    size_t n = std::strftime(buffer, sizeof buffer, format, &local);
    return std::string(buffer, n);
}

Result<std::filesystem::path> log_path() {
    auto dir = app_data_dir();
    if (!dir) return std::move(dir).error();
    return *dir / "logs" / "tavrin.log";
}

void append_log(std::string_view level, std::string_view message) {
    auto path = log_path();
    if (!path) return;
    (void)create_private_dir(path->parent_path());

    std::string line = "[" + local_time_text("%Y-%m-%d %H:%M:%S") + "] [" + std::string(level) + "] ";
    line.reserve(line.size() + message.size() + 1);
    for (char c : message) line.push_back(c == '\r' || c == '\n' ? ' ' : c);
    line.push_back('\n');

    // One write() per entry on an O_APPEND descriptor keeps concurrent
    // entries whole.
    int fd = ::open(path->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    ssize_t ignored = ::write(fd, line.data(), line.size());
    (void)ignored;
    ::close(fd);
}

std::string redact_url(std::string_view address) {
    auto url = parse_url(address);
    if (!url) return "<invalid-url>";
    return url->scheme + "://" + url->host + url->path;
}

std::string compact_remote_error(std::string_view service, uint16_t status, std::string_view body) {
    std::string trimmed = trim(body);
    std::string head = std::string(service) + " HTTP " + std::to_string(status);
    auto starts = [&](std::string_view p) { return trimmed.compare(0, p.size(), p) == 0; };
    if (starts("<!DOCTYPE") || starts("<html") || starts("<HTML"))
        return head + ". The service returned an HTML error page. Check credentials, redirect URI, and network access.";
    std::string excerpt = take_chars(trimmed, 180);
    if (excerpt.empty()) return head;
    return head + ": " + excerpt;
}

}  // namespace tavrin
