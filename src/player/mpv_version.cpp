/*
 * Finds out which command forms an mpv executable understands. probe_mpv_version runs the program
 * and collects its output under a time limit, parse_mpv_version takes the numbers from the first
 * line, and mpv_dialect maps them to a row of the table. Answers live in a mutex-guarded map for
 * the life of the process, and output that could not be parsed is remembered as well.
 */
#include "player/mpv_version.h"

#include <poll.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <map>
#include <mutex>

#include "platform/child_process.h"

namespace tavrin {

namespace {

// since is the lowest version a row applies to, so a new row belongs above the rows with lower
// versions.
struct DialectRow {
    MpvVersion since;
    MpvDialect dialect;
};

// Newest first; the first row whose version is reached applies.
constexpr DialectRow kDialects[] = {
    {{0, 37, 0},
     {.profile_fast = true, .demuxer_cache_dir = true, .fractional_sub_pos = true, .positional_loadfile = true}},
    {{0, 0, 0},
     {.profile_fast = false, .demuxer_cache_dir = false, .fractional_sub_pos = false, .positional_loadfile = false}},
};

// Takes at most six digits, which keeps the value within int, and removes them from text: "37.0"
// yields 37 and leaves ".0". Without a leading digit it returns false and changes neither
// argument.
bool read_number(std::string_view& text, int& out) {
    size_t i = 0;
    long value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i < 6) value = value * 10 + (text[i++] - '0');
    if (i == 0) return false;
    out = static_cast<int>(value);
    text.remove_prefix(i);
    return true;
}

// Reads what the child writes to its standard output, for at most limit.
std::string read_all(int fd, std::chrono::milliseconds limit) {
    std::string out;
    auto deadline = std::chrono::steady_clock::now() + limit;
    char buffer[4096];
    while (out.size() < 65536) {
        // Recomputed on every turn, so a child that trickles output cannot stretch the total
        // limit.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Also keeps a negative time-out from poll, which would wait without end.
        if (left.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        int rc = ::poll(&p, 1, static_cast<int>(left.count()));
        if (rc < 0 && errno == EINTR) continue;
        if (rc <= 0) break;
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        // Zero means the child closed its output; whatever was read before an end, error or
        // time-out is still returned.
        if (n <= 0) break;
        out.append(buffer, static_cast<size_t>(n));
    }
    return out;
}

}  // namespace

std::optional<MpvVersion> parse_mpv_version(std::string_view text) {
    auto line_end = text.find('\n');
    if (line_end != std::string_view::npos) text = text.substr(0, line_end);
    auto at = text.find("mpv ");
    if (at == std::string_view::npos) return std::nullopt;
    text.remove_prefix(at + 4);
    if (!text.empty() && text.front() == 'v') text.remove_prefix(1);
    MpvVersion v;
    // Major and minor are required, while a missing or non-numeric patch counts as 0: "mpv
    // v0.37.0-12" gives 0.37.0 and "mpv 0.38-x" gives 0.38.0.
    if (!read_number(text, v.major) || text.empty() || text.front() != '.') return std::nullopt;
    text.remove_prefix(1);
    if (!read_number(text, v.minor)) return std::nullopt;
    if (!text.empty() && text.front() == '.') {
        text.remove_prefix(1);
        if (!read_number(text, v.patch)) v.patch = 0;
    }
    return v;
}

MpvDialect mpv_dialect(std::optional<MpvVersion> version) {
    if (!version) return kDialects[0].dialect;
    // 0.35.1 does not reach 0.37.0 and so falls to the 0.0.0 row.
    for (const auto& row : kDialects)
        if (*version >= row.since) return row.dialect;
    return kDialects[std::size(kDialects) - 1].dialect;
}

std::optional<MpvVersion> probe_mpv_version(const std::string& program, bool search_path) {
    static std::mutex mutex;
    static std::map<std::string, std::optional<MpvVersion>> known;
    {
        // Held for the lookup alone, so a slow program does not block other callers. Two first
        // callers may both run it; emplace then keeps the earlier entry.
        std::lock_guard lock(mutex);
        if (auto it = known.find(program); it != known.end()) return it->second;
    }
    std::optional<MpvVersion> version;
    bool ran = false;
    platform::SpawnOptions options;
    options.capture_stdout = true;
    options.lookup = search_path ? platform::Lookup::SearchPath : platform::Lookup::ExactPath;
    if (auto child = platform::ChildProcess::spawn(program, {"--version"}, options)) {
        ran = true;
        auto out = child->take_stdout();
        version = parse_mpv_version(read_all(out.get(), std::chrono::seconds(5)));
        // Released before the wait, so that a child still writing is not stuck on a full pipe.
        out.reset();
        if (!child->wait(std::chrono::milliseconds(500))) child->kill_and_wait();
    }
    // A program that could not run at all is asked again next time.
    if (!ran) return std::nullopt;
    std::lock_guard lock(mutex);
    known.emplace(program, version);
    return version;
}

}  // namespace tavrin
