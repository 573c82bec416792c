#pragma once

// Unix domain stream sockets, the local stand-in for a named pipe. A client
// connection is a LocalStream: whole writes that never raise SIGPIPE, and a
// line reader over a fixed 8 KiB buffer that accepts lines of any length.
// LocalListener is the serving end (used by tests that play a peer).
//
// Socket files live in a private (0700) folder: whoever can reach the
// socket can drive the peer behind it.
//
// Threads: a stream or listener is used by one thread at a time.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "platform/unique_fd.h"

namespace tavrin::platform {

// The longest path a sockaddr_un holds, without its terminating zero.
inline constexpr size_t kMaxSocketPath = 107;

// A socket path for name in the private runtime folder, at most 106 bytes:
// some peers (mpv among them) keep one byte of sockaddr_un in reserve and
// refuse a path of the full 107. When the runtime folder's path is too long,
// a private folder under /tmp is used. Empty when no private folder can be
// had.
std::string local_socket_path(std::string_view name);

// What one read of a line gave, short of a failure: the line (text without
// its line feed), the peer's end before anything more, or the wait's end.
struct LineRead {
    enum class Kind { Line, End, TimedOut };
    Kind kind = Kind::End;
    std::string text;

    bool is_line() const { return kind == Kind::Line; }
};

// Also reads lines from any readable descriptor, such as a pipe.
class LocalStream {
public:
    LocalStream() = default;
    explicit LocalStream(UniqueFd fd) : m_fd(std::move(fd)) {}

    // Connects to the socket at path; the failure is the system's text (a
    // missing socket, a refused connect).
    static Result<LocalStream> connect(const std::string& path);

    bool valid() const { return m_fd.valid(); }
    int fd() const { return m_fd.get(); }

    // Writes every byte, retrying interrupted writes; the failure is the
    // system's text ("wrote zero bytes" when the peer took none).
    Result<void> write_all(std::string_view data);

    // Reads up to the next line feed. End when the peer closed before
    // sending anything more; a last line without a line feed still counts
    // as a line. timeout bounds the wait for each chunk (nullopt: wait as
    // long as it takes). The failure is the system's text.
    Result<LineRead> read_line(std::optional<std::chrono::milliseconds> timeout = std::nullopt);

    void close() { m_fd.reset(); }

private:
    UniqueFd m_fd;
    std::string m_pending;
};

class LocalListener {
public:
    LocalListener() = default;
    ~LocalListener();
    LocalListener(LocalListener&&) noexcept;
    LocalListener& operator=(LocalListener&&) noexcept;

    // Binds and listens at path, replacing a stale socket file there; the
    // failure is the system's text.
    static Result<LocalListener> listen(const std::string& path);

    bool valid() const { return m_fd.valid(); }
    const std::string& path() const { return m_path; }

    // Waits for one client; invalid on error or when the timeout passes.
    LocalStream accept(std::optional<std::chrono::milliseconds> timeout = std::nullopt);

    // Stops listening and removes the socket file.
    void close();

private:
    UniqueFd m_fd;
    std::string m_path;
};

}  // namespace tavrin::platform
