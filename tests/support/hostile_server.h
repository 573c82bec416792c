#pragma once

// A loopback server that answers with whatever bytes a test scripts, for
// replies no well-behaved HTTP library would send: redirects that invite a
// body across origins, truncated bodies, broken chunks, HTTP/0.9, huge
// headers, a server that stalls or drips, a body of any size. Each request
// is read (head and Content-Length body) and recorded; the handler picks the
// reply by the request. Connections run on their own threads; stop() (or
// the destructor) ends every one, including replies held open.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tavrin::test {

struct RawRequest {
    std::string method;
    std::string target;  // path and query as sent
    std::string head;    // the whole request head, CRLFs included
    std::string body;

    // The first header of that name (case-insensitive), or "".
    std::string header(const std::string& name) const;
};

// What one connection gets: each step's bytes, then its pause; after the
// last step the connection is closed, unless hold_open keeps it (sending
// nothing) until the server stops. A step with repeat > 1 is sent that many
// times, pausing after each: a drip.
struct RawStep {
    std::string bytes;
    std::chrono::milliseconds pause{0};
    int repeat = 1;
};

struct RawReply {
    std::vector<RawStep> steps;
    bool hold_open = false;
    // Bytes produced on demand, for bodies too large to script: called with
    // the offset already sent, returns the next piece ("" ends the reply).
    std::function<std::string(size_t sent)> stream = nullptr;
};

// A complete reply with Content-Length.
RawReply raw_http(int status, const std::string& body, const std::string& extra_headers = "",
                  const std::string& content_type = "application/json");

class HostileServer {
public:
    using Handler = std::function<RawReply(const RawRequest&)>;

    HostileServer() = default;
    ~HostileServer() { stop(); }
    HostileServer(const HostileServer&) = delete;
    HostileServer& operator=(const HostileServer&) = delete;

    void start(Handler handler);
    void stop();

    int port() const { return m_port; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    std::vector<RawRequest> requests();

private:
    void serve(int fd);

    Handler m_handler;
    int m_listen_fd = -1;
    int m_port = 0;
    std::thread m_acceptor;
    std::mutex m_mutex;
    std::condition_variable m_stopped_cv;
    bool m_stopping = false;
    std::vector<std::thread> m_connections;
    std::vector<int> m_open_fds;
    std::vector<RawRequest> m_requests;
};

}  // namespace tavrin::test
