#pragma once

// A fake HTTP service on 127.0.0.1 with an ephemeral port, run on its own
// thread for the life of the object. Register handlers on server() before
// calling start().

#include <httplib.h>

#include <chrono>
#include <string>
#include <thread>

namespace tavrin::test {

class FakeServer {
public:
    FakeServer() = default;
    ~FakeServer() { stop(); }
    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;

    httplib::Server& server() { return m_server; }

    void start() {
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        // cpp-httplib 0.11 has no wait_until_ready(); stop() before the
        // accept loop runs would leave the thread listening forever.
        while (!m_server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    void stop() {
        if (m_thread.joinable()) {
            m_server.stop();
            m_thread.join();
        }
    }

    int port() const { return m_port; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port); }

private:
    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;
};

}  // namespace tavrin::test
