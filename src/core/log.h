#pragma once

// The program's one log file and the helpers that prepare what outside
// service code logs. append_log never fails its caller and may be called
// from any thread; each entry is written with one write() on a file opened
// for appending, so concurrent entries never mix inside a line.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json_util.h"

#include "platform/result.h"

namespace tavrin {

Result<std::filesystem::path> log_path();

// The files of the log folder an export copies: the program's own log
// first, then those the levels above register (a file name in the folder),
// in registration order. Registered once per level, before the first export.
void register_log_file(std::string name);
std::vector<std::string> log_file_names();
void append_log(std::string_view level, std::string_view message);

// Entries held back instead of written. Steps that now run side by side
// but used to run one after another each collect their entries in one of
// these, and their caller writes them out in the old order, so the log
// reads as it did. Entries keep the time they were appended. Any thread.
class LogBuffer {
public:
    // Hands the held entries on, in order, as append_log would (into the
    // calling thread's capture when it has one), and empties the buffer.
    void flush();
    void hold(std::string line);

private:
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

// While it lives, append_log on this thread holds its entries in buffer
// (nullptr: written as usual). Captures nest; the previous one returns.
class LogCapture {
public:
    explicit LogCapture(LogBuffer* buffer);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // The buffer this thread's entries go to, nullptr when none.
    static LogBuffer* current();

private:
    LogBuffer* m_previous;
};

std::string redact_url(std::string_view address);
// A failed reply in one short line. Services may echo the request they
// were sent, so the body is masked (mask_secrets with secrets, the values
// the request carried) before it is cut short: a secret that straddles the
// cut must not leave its first part behind.
std::string compact_remote_error(std::string_view service, uint16_t status, std::string_view body,
                                 const std::vector<std::string>& secrets = {});

// text with every secret masked as "***": the values after the markers
// ("api_key=", then those the levels above register, then "Bearer "), and
// every occurrence of a known secret (and of its URL-encoded form).
// Secrets shorter than four bytes are only masked through the markers.
std::string mask_secrets(std::string_view text, const std::vector<std::string>& secrets = {});

// The credentials an address carries: its password and the values of the
// query parameters whose names speak of a key, token, secret, signature or
// password, each as written and percent-decoded.
std::vector<std::string> url_secrets(std::string_view address);

// Names settings members that hold secrets, as the subsystem that keeps
// them registers them (once, before the log is written): keys of the
// document, and, for an array of the document, a member of each entry.
struct SecretSettings {
    std::vector<std::string> keys;
    std::vector<std::pair<std::string, std::string>> entry_members;  // array, member
};
void register_secret_settings(SecretSettings secrets);

// Names a text that a secret follows in what a level above logs (a header
// of its own service's, "Name: "), masked as the values after "api_key="
// are. Markers are tried in registration order, between the two generic
// ones; once per level, before the log is written.
void register_secret_marker(std::string marker);

// The secrets a settings document holds, by the registrations: the values
// of every key first, then those of the entries' members; empty ones left
// out.
std::vector<std::string> settings_secrets(const Json& settings);

// Local time formatted with strftime.
std::string local_time_text(const char* format);

}  // namespace tavrin
