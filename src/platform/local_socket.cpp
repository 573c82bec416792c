/*
 * Streams and listeners share fill_address() for the socket path and wait_readable() for bounded
 * waits. Reading goes through m_pending: chunks are appended to it and lines cut from its front,
 * so bytes after a line feed stay for the next read_line(). A listener owns its socket file as
 * well as its descriptor, and close(), the destructor and move assignment remove the file.
 */
#include "platform/local_socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <cerrno>
#include <cstring>

#include "platform/paths.h"
#include "platform/system_error.h"

namespace tavrin::platform {

namespace {

constexpr size_t kReadChunk = 8192;

// The zeroed structure supplies the terminating zero, as at most 107 bytes are copied. Callers
// report an empty path as ENAMETOOLONG too.
bool fill_address(const std::string& path, sockaddr_un& addr) {
    if (path.empty() || path.size() > kMaxSocketPath) return false;
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.data(), path.size());
    return true;
}

// lstat() does not follow a symbolic link, so a link to a private folder is refused. Any group or
// other permission fails the mask: 0750 & 077 leaves 050.
bool private_dir(const std::string& dir) {
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

// Waits until fd is readable; false on time-out, error text on failure.
// Whether fd became readable (false: the timeout passed first).
Result<bool> wait_readable(int fd, std::optional<std::chrono::milliseconds> timeout) {
    // Without a timeout no poll is needed, since the caller's own read or accept blocks.
    if (!timeout) return true;
    pollfd p{fd, POLLIN, 0};
    for (;;) {
        int rc = ::poll(&p, 1, static_cast<int>(timeout->count()));
        // A hang-up or socket error also counts as readable; the call that follows then reports
        // it.
        if (rc > 0) return true;
        if (rc == 0) return false;
        if (errno == EINTR) continue;
        return Error(errno_text(errno));
    }
}

}  // namespace

std::string local_socket_path(std::string_view name) {
    // With the folder "/run/user/1000" (14 bytes) and its slash, a name of up to 91 bytes fits;
    // one of 92 goes to the fallback.
    constexpr size_t kLimit = kMaxSocketPath - 1;
    auto dir = runtime_dir().string();
    if (!dir.empty() && dir.size() + 1 + name.size() <= kLimit) return dir + "/" + std::string(name);
    // A deep $TMPDIR or runtime folder: fall back to a short private one.
    std::string fallback = "/tmp/tavrin-" + std::to_string(::getuid());
    ::mkdir(fallback.c_str(), 0700);
    // The mkdir result is not needed: an existing folder is fine, and this check decides whether
    // it can be used.
    if (!private_dir(fallback)) return {};
    auto path = fallback + "/" + std::string(name);
    if (path.size() > kLimit) return {};
    return path;
}

Result<LocalStream> LocalStream::connect(const std::string& path) {
    sockaddr_un addr{};
    if (!fill_address(path, addr)) return Error(errno_text(ENAMETOOLONG));
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return Error(errno_text(errno));
    for (;;) {
        if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) break;
        if (errno == EINTR) continue;
        return Error(errno_text(errno));
    }
    return LocalStream(std::move(fd));
}

Result<void> LocalStream::write_all(std::string_view data) {
    if (!m_fd) return Error(errno_text(EBADF));
    while (!data.empty()) {
        // MSG_NOSIGNAL: a peer that went away is an error here, not a
        // signal that ends the whole program.
        ssize_t n = ::send(m_fd.get(), data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Error(errno_text(errno));
        }
        if (n == 0) return Error("wrote zero bytes");
        // send() may take only part of the data; the loop goes on with the rest.
        data.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

Result<LineRead> LocalStream::read_line(std::optional<std::chrono::milliseconds> timeout) {
    for (;;) {
        // Buffered lines come first, without touching the descriptor: after a chunk "ab\ncd\n" the
        // next call returns "cd" with no wait.
        if (auto nl = m_pending.find('\n'); nl != std::string::npos) {
            LineRead read{LineRead::Kind::Line, m_pending.substr(0, nl)};
            m_pending.erase(0, nl + 1);
            return read;
        }
        if (!m_fd) return Error(errno_text(EBADF));
        // A partial line stays in m_pending on a time-out, so a later call can complete it.
        if (!TRY(wait_readable(m_fd.get(), timeout))) return LineRead{LineRead::Kind::TimedOut, {}};
        char buffer[kReadChunk];
        ssize_t n = ::read(m_fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Error(errno_text(errno));
        }
        if (n == 0) {
            // An unfinished last line is handed out first; the next call finds the buffer empty
            // and gives End.
            if (m_pending.empty()) return LineRead{LineRead::Kind::End, {}};
            LineRead read{LineRead::Kind::Line, std::move(m_pending)};
            m_pending.clear();
            return read;
        }
        m_pending.append(buffer, static_cast<size_t>(n));
    }
}

LocalListener::~LocalListener() { close(); }

LocalListener::LocalListener(LocalListener&& other) noexcept
    : m_fd(std::move(other.m_fd)), m_path(std::move(other.m_path)) {
    // A moved-from string has no specified content, so this makes path() empty.
    other.m_path.clear();
}

LocalListener& LocalListener::operator=(LocalListener&& other) noexcept {
    if (this != &other) {
        close();
        m_fd = std::move(other.m_fd);
        m_path = std::move(other.m_path);
        other.m_path.clear();
    }
    return *this;
}

Result<LocalListener> LocalListener::listen(const std::string& path) {
    sockaddr_un addr{};
    if (!fill_address(path, addr)) return Error(errno_text(ENAMETOOLONG));
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return Error(errno_text(errno));
    ::unlink(path.c_str());
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd.get(), 16) != 0)
        return Error(errno_text(errno));
    LocalListener listener;
    listener.m_fd = std::move(fd);
    // Set only after bind and listen succeeded, so a failed attempt has no listener whose close()
    // would remove the path.
    listener.m_path = path;
    return listener;
}

LocalStream LocalListener::accept(std::optional<std::chrono::milliseconds> timeout) {
    if (!m_fd) return {};
    // A time-out and an error both give an empty stream, so the caller cannot tell them apart.
    if (auto readable = wait_readable(m_fd.get(), timeout); !readable || !*readable) return {};
    for (;;) {
        int fd = ::accept4(m_fd.get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) return LocalStream(UniqueFd(fd));
        if (errno == EINTR) continue;
        return {};
    }
}

void LocalListener::close() {
    if (m_fd) {
        // Closing the descriptor leaves the socket file behind, hence the unlink. A second call
        // finds no descriptor and removes nothing.
        m_fd.reset();
        if (!m_path.empty()) ::unlink(m_path.c_str());
    }
    m_path.clear();
}

}  // namespace tavrin::platform
