/*
 * Settles by connecting to a Unix socket whether this process becomes the listener or passes its
 * launch on to the one already listening. On the sending side claim_instance connects and
 * hand_over writes the JSON line, then waits for a one-byte acknowledgement. On the receiving side
 * accept_peer yields a connection, and receive_handover checks the peer, reads up to the newline,
 * decodes and answers. Each side measures its poll waits against one deadline, so many short waits
 * cannot add up beyond it.
 */
#include "velt/single_instance.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#include "core/json_util.h"
#include "platform/paths.h"
#include "platform/system_error.h"

namespace tavrin::velt {

namespace {

// 1048576 bytes, newline included. receive_handover tests it after each append, so the buffer can
// pass it by at most one 4096-byte read before the launch is refused.
constexpr size_t kMaxHandover = 1 << 20;
constexpr char kAck = '\n';

// What failed, in the system's words for errno.
std::string system_failure(const char* what) { return std::string(what) + ": " + platform::errno_text(errno); }

Result<sockaddr_un> socket_address(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string& text = path.native();
    // Equality is refused too, because the terminating NUL must fit: with Linux's 108-byte
    // sun_path the longest accepted path has 107 bytes.
    if (text.size() >= sizeof(address.sun_path)) return Error("socket path too long: " + text);
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

// Waits until fd is ready for events or the deadline passes.
bool wait_for(int fd, short events, std::chrono::steady_clock::time_point deadline) {
    while (true) {
        // Computed afresh in each pass, so a signal that interrupts poll does not restart the
        // wait. Less than a millisecond left rounds down to 0 and counts as expired.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, events, 0};
        int n = ::poll(&p, 1, static_cast<int>(left.count()));
        // Also true for a hang-up or an error on fd; the caller's next send or recv then reports
        // it.
        if (n > 0) return true;
        if (n < 0 && errno != EINTR) return false;
    }
}

bool write_all(int fd, std::string_view data, std::chrono::steady_clock::time_point deadline) {
    while (!data.empty()) {
        // May take only part of the data. MSG_NOSIGNAL makes a vanished peer an EPIPE failure
        // instead of a SIGPIPE, which by default ends the process.
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n > 0) {
            data.remove_prefix(static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && wait_for(fd, POLLOUT, deadline)) continue;
        return false;
    }
    return true;
}

// Sends the handover and waits for the acknowledgement.
Result<void> hand_over(int fd, const Handover& handover) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The newline marks the end of the message for the receiver; JSON escapes a newline inside an
    // argument, so none can end it early.
    std::string line = encode_handover(handover) + "\n";
    if (!write_all(fd, line, deadline)) return Error(system_failure("cannot hand over to the running instance"));
    ::shutdown(fd, SHUT_WR);
    char ack = 0;
    while (wait_for(fd, POLLIN, deadline)) {
        ssize_t n = ::recv(fd, &ack, 1, 0);
        if (n == 1 && ack == kAck) return {};
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        break;
    }
    return Error("the running instance did not acknowledge the launch");
}

}  // namespace

std::string encode_handover(const Handover& handover) {
    return dump_json(Json{{"args", handover.args}, {"cwd", handover.cwd}});
}

// Accepts only an object with an array of strings and a string cwd; one argument of another type
// rejects the whole text. An empty array passes, and further members are ignored.
std::optional<Handover> decode_handover(std::string_view text) {
    auto value = parse_json(text);
    if (!value || !value->is_object()) return std::nullopt;
    const Json* args = member(*value, "args");
    const Json* cwd = member(*value, "cwd");
    if (!args || !args->is_array() || !cwd || !cwd->is_string()) return std::nullopt;
    Handover out;
    for (const Json& arg : *args) {
        if (!arg.is_string()) return std::nullopt;
        out.args.push_back(arg.get<std::string>());
    }
    out.cwd = cwd->get<std::string>();
    return out;
}

Result<std::filesystem::path> instance_socket_path(std::string_view identifier) {
    auto dir = platform::runtime_dir();
    if (dir.empty()) return Error("no private runtime folder for the instance socket");
    return dir / (std::string(identifier) + ".sock");
}

Result<InstanceRole> claim_instance(const std::filesystem::path& socket, const Handover& handover, UniqueFd& listener) {
    auto address = socket_address(socket);
    if (!address) return std::move(address).error();
    // Two rounds: a first launch racing another first launch loses the
    // bind, and then finds the winner listening.
    for (int round = 0; round < 2; ++round) {
        UniqueFd client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!client.valid()) return Error(system_failure("socket"));
        if (::connect(client.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(sockaddr_un)) == 0) {
            // Something accepted the connection, so a failed hand-over is an error and not a
            // reason to take over the socket.
            if (auto sent = hand_over(client.get(), handover); !sent) return std::move(sent).error();
            return InstanceRole::Forwarded;
        }
        // ENOENT means no socket file, ECONNREFUSED a file without a listener. Other errors, such
        // as EACCES, do not show that no instance runs, so claiming stops here.
        if (errno != ECONNREFUSED && errno != ENOENT) return Error(system_failure("cannot reach the running instance"));
        // Nobody listens: a socket file left by a crashed instance goes.
        if (errno == ECONNREFUSED) ::unlink(socket.c_str());

        UniqueFd server(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (!server.valid()) return Error(system_failure("socket"));
        if (::bind(server.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(sockaddr_un)) == 0) {
            ::chmod(socket.c_str(), 0600);
            if (::listen(server.get(), 8) != 0) return Error(system_failure("listen"));
            // Reached only after both bind and listen succeed; on every other path the caller's
            // listener stays untouched.
            listener = std::move(server);
            return InstanceRole::Primary;
        }
        if (errno != EADDRINUSE) return Error(system_failure("cannot bind the instance socket"));
    }
    return Error("cannot claim the instance socket " + socket.string());
}

UniqueFd accept_peer(int listener) {
    while (true) {
        // Accepted sockets do not inherit the listener's non-blocking mode on Linux, so it is
        // asked for here; receive_handover needs it for recv to return EAGAIN and the deadline to
        // apply.
        int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0 || errno != EINTR) return UniqueFd(fd);
    }
}

Result<Handover> receive_handover(int connection, std::chrono::milliseconds limit) {
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0)
        return Error(system_failure("cannot identify the peer"));
    // The kernel supplies these credentials, and they are compared before any byte of the message
    // is read.
    if (peer.uid != ::getuid()) return Error("refused a launch of another user (uid " + std::to_string(peer.uid) + ")");

    auto deadline = std::chrono::steady_clock::now() + limit;
    std::string data;
    char buffer[4096];
    while (data.find('\n') == std::string::npos) {
        ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
        if (n > 0) {
            data.append(buffer, static_cast<size_t>(n));
            if (data.size() > kMaxHandover) return Error("launch hand-over too large");
            continue;
        }
        // The peer closed its sending side. Without a newline, end below is npos and substr takes
        // all the data, so complete JSON is still accepted.
        if (n == 0) break;
        if (errno == EINTR) continue;
        if ((errno == EAGAIN || errno == EWOULDBLOCK) && wait_for(connection, POLLIN, deadline)) continue;
        return Error("launch hand-over timed out or failed");
    }
    auto end = data.find('\n');
    auto handover = decode_handover(std::string_view(data).substr(0, end));
    if (!handover) return Error("malformed launch hand-over");
    // Sent only once decoding has succeeded. The result is ignored: the launch is already in hand
    // even if the sender has gone.
    write_all(connection, std::string(1, kAck), deadline);
    return *handover;
}

}  // namespace tavrin::velt
