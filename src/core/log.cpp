/*
 * Writes time-stamped entries to the program's log and strips secrets from text meant for logs or
 * error messages. append_log builds one line, which goes to the LogBuffer installed on the calling
 * thread by LogCapture, or straight to the file when there is none. append_log masks nothing
 * itself, so text that may hold a secret must pass through mask_secrets first; url_secrets and
 * settings_secrets collect the values to give it. File names, markers and secret settings are
 * added by other subsystems through registries that are read again on each use.
 */
#include "core/log.h"

#include <fcntl.h>
#include <unistd.h>
#include <ctime>

#include "core/json_util.h"
#include "core/settings_store.h"
#include "core/startup_registry.h"
#include "core/url.h"
#include "platform/unique_fd.h"

namespace tavrin {
namespace {

constexpr const char* kProgramLog = "tavrin.log";

}  // namespace

// A result that does not fit the 64-byte buffer makes strftime return 0, so the caller gets an
// empty string. localtime_r fills a local struct, so threads do not share the C library's static
// one.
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
    return *dir / "logs" / kProgramLog;
}

namespace {

StartupRegistry<std::vector<std::string>>& log_files() {
    // Built on first use and never deleted, so it can be reached from other files' static
    // initializers and during exit, whatever the order. The other registries here are made the
    // same way.
    static auto& registry = *new StartupRegistry<std::vector<std::string>>({kProgramLog});
    return registry;
}

}  // namespace

void register_log_file(std::string name) {
    log_files().update([&](std::vector<std::string>& names) { names.push_back(std::move(name)); });
}

std::vector<std::string> log_file_names() { return log_files().copy(); }

namespace {

// The buffer that takes this thread's entries, not owned; null sends them to the file. Being
// thread_local, a capture on one thread does not affect entries from another.
thread_local LogBuffer* t_capture = nullptr;

void write_line(const std::string& line) {
    auto path = log_path();
    // An entry that cannot be written is dropped silently: reporting the failure through
    // append_log would lead back here.
    if (!path) return;
    (void)create_private_dir(path->parent_path());

    // One write() per entry on an O_APPEND descriptor keeps concurrent
    // entries whole.
    platform::UniqueFd fd(::open(path->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
    if (!fd) return;
    // The result is ignored on purpose: writing the rest after a short write could land behind
    // another thread's entry.
    ssize_t ignored = ::write(fd.get(), line.data(), line.size());
    (void)ignored;
}

void hand_on(std::string line) {
    if (t_capture) t_capture->hold(std::move(line));
    else write_line(line);
}

}  // namespace

void append_log(std::string_view level, std::string_view message) {
    std::string line = "[" + local_time_text("%Y-%m-%d %H:%M:%S") + "] [" + std::string(level) + "] ";
    line.reserve(line.size() + message.size() + 1);
    // Line breaks become spaces, so a message can neither spread over several lines nor imitate an
    // entry of its own. "a\r\nb" is written with two spaces.
    for (char c : message) line.push_back(c == '\r' || c == '\n' ? ' ' : c);
    line.push_back('\n');
    hand_on(std::move(line));
}

void LogBuffer::hold(std::string line) {
    std::lock_guard lock(m_mutex);
    m_lines.push_back(std::move(line));
}

// Lines go wherever the flushing thread's entries go now: to the file, or to an outer buffer if a
// capture is active. While this same buffer is still installed they only return to it, so end its
// LogCapture first.
void LogBuffer::flush() {
    std::vector<std::string> lines;
    {
        std::lock_guard lock(m_mutex);
        // The lines are taken out and the lock released before they are handed on, because hand_on
        // may call hold on this very buffer and the mutex is not recursive.
        lines.swap(m_lines);
    }
    for (std::string& line : lines) hand_on(std::move(line));
}

// Captures nest: the previous buffer is remembered before the new one is installed and put back by
// the destructor. They must therefore end in reverse order, on the thread that began them, and the
// buffer must outlive them. A null buffer sends entries to the file for the duration.
LogCapture::LogCapture(LogBuffer* buffer) : m_previous(t_capture) { t_capture = buffer; }

LogCapture::~LogCapture() { t_capture = m_previous; }

LogBuffer* LogCapture::current() { return t_capture; }

std::string redact_url(std::string_view address) {
    auto url = parse_url(address);
    // The placeholder is used because echoing an address that cannot be split could reveal a
    // password or token in it.
    if (!url) return "<invalid-url>";
    return url->scheme + "://" + url->host + url->path;
}

std::string compact_remote_error(std::string_view service, uint16_t status, std::string_view body,
                                 const std::vector<std::string>& secrets) {
    std::string trimmed = trim(body);
    std::string head = std::string(service) + " HTTP " + std::to_string(status);
    auto starts = [&](std::string_view p) { return trimmed.compare(0, p.size(), p) == 0; };
    if (starts("<!DOCTYPE") || starts("<html") || starts("<HTML"))
        return head + ". The service returned an HTML error page. Check credentials, redirect URI, and network access.";
    // Masking comes before the cut: a secret lying across the 180th character would otherwise be
    // shortened, no longer match, and leave its first part in the message.
    std::string excerpt = take_chars(mask_secrets(trimmed, secrets), 180);
    if (excerpt.empty()) return head;
    return head + ": " + excerpt;
}

namespace {

StartupRegistry<std::vector<std::string>>& registered_markers() {
    static auto& registry = *new StartupRegistry<std::vector<std::string>>();
    return registry;
}

// A value one marker masks may hold another marker, so the order of the
// passes is part of what the masking makes of a text: the query key many
// HTTP interfaces take first, the authorization scheme last.
std::vector<std::string> secret_markers() {
    std::vector<std::string> markers{"api_key="};
    for (std::string& marker : registered_markers().copy()) markers.push_back(std::move(marker));
    markers.push_back("Bearer ");
    return markers;
}

}  // namespace

void register_secret_marker(std::string marker) {
    registered_markers().update([&](std::vector<std::string>& markers) { markers.push_back(std::move(marker)); });
}

// Two passes: first the known secrets wherever they appear, then whatever follows a marker, which
// also catches values nobody listed. Both match case exactly.
std::string mask_secrets(std::string_view text, const std::vector<std::string>& secrets) {
    std::string out(text);
    for (const std::string& secret : secrets) {
        // Replacing very short values would blot out unrelated text, so those under 4 bytes are
        // left to the marker pass.
        if (secret.size() < 4) continue;
        // The encoded form is sought too, since a secret may come back inside a URL: "a b/c" also
        // appears as "a%20b%2Fc".
        for (const std::string& form : {secret, url_encode(secret)}) {
            size_t at = 0;
            while ((at = out.find(form, at)) != std::string::npos) {
                out.replace(at, form.size(), "***");
                // Moves past the three asterisks just written, so the replacement is not searched
                // again.
                at += 3;
            }
        }
    }
    for (const std::string& marker : secret_markers()) {
        size_t at = 0;
        while ((at = out.find(marker, at)) != std::string::npos) {
            size_t start = at + marker.size();
            size_t end = start;
            // The value runs to the next separator, quote or white space, or to the end of the
            // text. In "api_key=abc&x=1" start is 8 and end is 11, which gives "api_key=***&x=1".
            while (end < out.size() && out[end] != '&' && out[end] != ' ' && out[end] != '\n' && out[end] != '"' &&
                   out[end] != '\'' && out[end] != '\r' && out[end] != '\t')
                ++end;
            if (end > start && out.compare(start, end - start, "***") != 0) out.replace(start, end - start, "***");
            // Going on from the start of the value moves past the marker even when the value is
            // empty, so the loop always advances.
            at = start;
        }
    }
    return out;
}

namespace {

// Decodes query text, where '+' stands for a space. A '%' without two hex digits after it is kept
// as it is: "a+b%2Fc%" becomes "a b/c%".
std::string percent_decoded(std::string_view text) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out.push_back(' ');
        } else if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

}  // namespace

std::vector<std::string> url_secrets(std::string_view address) {
    std::vector<std::string> out;
    auto url = parse_url(address);
    if (!url) return out;
    auto add = [&](const std::string& value) {
        if (value.empty()) return;
        out.push_back(value);
        // Both spellings are listed, since a reply or error text may quote the value as sent or
        // decoded.
        std::string decoded = percent_decoded(value);
        if (decoded != value) out.push_back(std::move(decoded));
    };
    add(url->password);
    std::string_view query = url->query ? std::string_view(*url->query) : std::string_view();
    while (!query.empty()) {
        size_t amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        // The rest is set before the pair is examined, so the continue below cannot repeat the
        // same pair.
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        size_t eq = pair.find('=');
        if (eq == std::string_view::npos) continue;
        // The name is decoded and lowercased before the search, so escapes or capitals do not hide
        // it. Words match anywhere in it: "X-Signature" is caught by "sign". Harmless names can
        // match as well, which only masks more.
        std::string name = ascii_lower(percent_decoded(pair.substr(0, eq)));
        for (const char* word : {"key", "token", "secret", "sign", "pass", "auth"}) {
            if (name.find(word) != std::string::npos) {
                add(std::string(pair.substr(eq + 1)));
                // One match is enough; a name such as "auth_token" would otherwise add its value
                // twice.
                break;
            }
        }
    }
    return out;
}

namespace {

StartupRegistry<SecretSettings>& secret_registry() {
    static auto& registry = *new StartupRegistry<SecretSettings>();
    return registry;
}

}  // namespace

void register_secret_settings(SecretSettings secrets) {
    secret_registry().update([&](SecretSettings& all) {
        for (auto& key : secrets.keys) all.keys.push_back(std::move(key));
        for (auto& member : secrets.entry_members) all.entry_members.push_back(std::move(member));
    });
}

// Collects copies of the registered values found in settings: top-level keys first, then the named
// member of every entry in each named array. Missing, empty or non-text values are skipped, as are
// entries that are not objects.
std::vector<std::string> settings_secrets(const Json& settings) {
    const SecretSettings named = secret_registry().copy();
    std::vector<std::string> out;
    auto add = [&](const Json& doc, const std::string& key) {
        std::string v = value_str(doc, key);
        if (!v.empty()) out.push_back(std::move(v));
    };
    for (const auto& key : named.keys) add(settings, key);
    for (const auto& [array, member] : named.entry_members)
        for (const Json& entry : value_array(settings, array)) add(entry, member);
    return out;
}

}  // namespace tavrin
