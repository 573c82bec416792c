/*
 * Plays scripted replies over raw loopback sockets. start() binds the listener and hands it to an
 * accepting thread, which gives each connection a thread of its own in serve(); that thread reads
 * the request, records it, asks the handler for a reply and sends it step by step. m_mutex guards
 * the stop flag, the open descriptors, the connection threads and the recorded requests, while
 * m_stopped_cv wakes replies that are pausing or held open. stop() shuts sockets down to unblock
 * those threads and joins them before it closes the listener.
 */
#include "support/hostile_server.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace tavrin::test {
namespace {

// ASCII letters only, so the result does not depend on the locale: 'A' is 65, and 65 + 32 is 'a'.
std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return s;
}

// send() may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a client that has
// gone away into a false return instead of a SIGPIPE that would end the test process.
bool send_all(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

std::string RawRequest::header(const std::string& name) const {
    const std::string wanted = lower(name) + ":";
    // Starting at the first CRLF skips the request line. The head ends with the last header's
    // CRLF, so there pos + 2 equals head.size() and the loop stops.
    size_t pos = head.find("\r\n");
    while (pos != std::string::npos && pos + 2 < head.size()) {
        size_t start = pos + 2;
        size_t end = head.find("\r\n", start);
        std::string line = head.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // The colon is part of the comparison, so asking for "Content" does not match
        // "Content-Length: 5".
        if (lower(line.substr(0, wanted.size())) == wanted) {
            std::string value = line.substr(wanted.size());
            while (!value.empty() && value.front() == ' ') value.erase(0, 1);
            return value;
        }
        pos = end;
    }
    return {};
}

RawReply raw_http(int status, const std::string& body, const std::string& extra_headers,
                  const std::string& content_type) {
    // The blank line's CRLF follows extra_headers directly, so each extra header must bring its
    // own, as in "Location: /x\r\n".
    std::string head = "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: " + content_type +
                       "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n" +
                       extra_headers + "\r\n";
    return RawReply{{RawStep{head + body}}};
}

void HostileServer::start(Handler handler) {
    // Set before the acceptor thread exists, so serve() reads it without the lock. Connections
    // call it from their own threads, possibly at the same time.
    m_handler = std::move(handler);
    m_listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(m_listen_fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(m_listen_fd, 64) != 0)
        std::abort();
    ::getsockname(m_listen_fd, reinterpret_cast<sockaddr*>(&addr), &len);
    // Port 0 went into bind(), so the number the kernel picked is known only from getsockname().
    m_port = ntohs(addr.sin_port);
    m_acceptor = std::thread([this] {
        for (;;) {
            int fd = ::accept4(m_listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) return;
            std::lock_guard lock(m_mutex);
            // Checked under the lock stop() takes to set the flag: a connection is either listed
            // in time for stop() to shut it down, or dropped here.
            if (m_stopping) {
                ::close(fd);
                return;
            }
            m_open_fds.push_back(fd);
            m_connections.emplace_back([this, fd] { serve(fd); });
        }
    });
}

void HostileServer::stop() {
    if (m_listen_fd < 0) return;
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        // Only shutdown, which wakes a blocked recv() or send(); closing the descriptor is left to
        // serve().
        for (int fd : m_open_fds) ::shutdown(fd, SHUT_RDWR);
    }
    m_stopped_cv.notify_all();
    ::shutdown(m_listen_fd, SHUT_RDWR);
    // Once the acceptor has ended no connection can be added, so the swap below gets them all.
    if (m_acceptor.joinable()) m_acceptor.join();
    std::vector<std::thread> connections;
    {
        std::lock_guard lock(m_mutex);
        connections.swap(m_connections);
    }
    // Joined without the lock, because serve() needs m_mutex to finish.
    for (auto& t : connections) t.join();
    ::close(m_listen_fd);
    // Makes a second stop() return at once, such as the destructor's after an explicit call.
    m_listen_fd = -1;
}

std::vector<RawRequest> HostileServer::requests() {
    std::lock_guard lock(m_mutex);
    return m_requests;
}

void HostileServer::serve(int fd) {
    std::string data;
    char buf[8192];
    size_t head_end;
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        data.append(buf, static_cast<size_t>(n));
    }
    RawRequest request;
    if (head_end != std::string::npos) {
        // The + 2 keeps the last header's CRLF and leaves out the blank line.
        request.head = data.substr(0, head_end + 2);
        size_t sp1 = request.head.find(' ');
        size_t sp2 = request.head.find(' ', sp1 + 1);
        request.method = request.head.substr(0, sp1);
        // For "GET /a HTTP/1.1" sp1 is 3 and sp2 is 6, so this takes 2 characters from 4: "/a".
        request.target = request.head.substr(sp1 + 1, sp2 - sp1 - 1);
        size_t length = std::strtoul(request.header("Content-Length").c_str(), nullptr, 10);
        request.body = data.substr(head_end + 4);
        while (request.body.size() < length) {
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            request.body.append(buf, static_cast<size_t>(n));
        }
        {
            std::lock_guard lock(m_mutex);
            m_requests.push_back(request);
        }
        RawReply reply = m_handler(request);
        // True when the whole pause went by, false when stop() cut it short, which ends the reply.
        auto pause = [&](std::chrono::milliseconds ms) {
            std::unique_lock lock(m_mutex);
            return !m_stopped_cv.wait_for(lock, ms, [&] { return m_stopping; });
        };
        bool alive = true;
        for (const RawStep& step : reply.steps) {
            for (int i = 0; alive && i < step.repeat; ++i) {
                alive = send_all(fd, step.bytes);
                if (alive && step.pause.count() > 0) alive = pause(step.pause);
            }
            if (!alive) break;
        }
        if (alive && reply.stream) {
            size_t sent = 0;
            for (;;) {
                // An endless stream still ends on stop(): the socket is shut down, so send_all()
                // fails.
                std::string piece = reply.stream(sent);
                if (piece.empty() || !send_all(fd, piece)) break;
                sent += piece.size();
            }
        }
        if (alive && reply.hold_open) {
            std::unique_lock lock(m_mutex);
            m_stopped_cv.wait(lock, [&] { return m_stopping; });
        }
    }
    ::shutdown(fd, SHUT_WR);
    // Let the client read what was sent before the close turns into a reset.
    while (::recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
    }
    // Unlisting and closing under one lock keeps stop() from shutting down a descriptor number
    // that has since been reused.
    std::lock_guard lock(m_mutex);
    std::erase(m_open_fds, fd);
    ::close(fd);
}

}  // namespace tavrin::test
