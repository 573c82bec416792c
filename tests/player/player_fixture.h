#pragma once

// Shared pieces of the playback-engine tests: media made by ffmpeg, a
// headless mpv wrapper, a fake mpv that records its arguments, a fake mpv
// IPC peer with scripted replies, and a live tavrin-invoke --line session.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/app_handle.h"
#include "core/json_util.h"
#include "platform/child_process.h"
#include "platform/local_socket.h"

namespace tavrin::test {

// A folder that lives as long as the test process.
const std::filesystem::path& scratch_dir();

// A clip made once per process by ffmpeg: 160x120 video, 2 s, with the
// given audio tracks (each {language, title}) and, optionally, a subtitle.
struct AudioSpec {
    std::string language;
    std::string title;
};
std::filesystem::path make_clip(const std::string& name, const std::vector<AudioSpec>& audio, double seconds = 2.0);
std::filesystem::path make_subtitle(const std::string& name, const std::string& text);

// An executable that runs Debian's mpv with extra options first. Every such
// mpv quits by itself after two minutes, so that none outlives a crashed
// test (mpv is meant to outlive the program that started it).
std::filesystem::path mpv_wrapper(const std::string& name, const std::string& options);
// mpv without video or audio output.
std::filesystem::path headless_mpv();

// An executable that records its arguments (one per line in the returned
// record file, NUL-separated) and then sleeps; it answers --version with
// version_line.
struct FakeMpv {
    std::filesystem::path program;
    std::filesystem::path record;
    std::vector<std::string> args() const;  // empty until it ran
    bool wait_ran(std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
};
FakeMpv make_fake_mpv(const std::string& name, const std::string& version_line = "mpv 0.35.1 Copyright");

// A peer on a Unix socket that answers each connection with a script.
class FakeIpc {
public:
    // Runs once per accepted connection, on the peer's thread; with
    // Serving::Concurrently on a thread of the connection's own, so that a
    // connection held open (as an observer's) does not hold up the others.
    // Those connections are shut down when the peer goes.
    using Script = std::function<void(platform::LocalStream&, FakeIpc&)>;
    enum class Serving { OneAtATime, Concurrently };
    explicit FakeIpc(Script script, Serving serving = Serving::OneAtATime);
    ~FakeIpc();
    const std::string& path() const { return m_path; }
    // The request lines received, over all connections, in order.
    std::vector<std::string> received() const;
    int connections() const;

    // Reads n request lines from the stream into the record.
    std::vector<std::string> read_requests(platform::LocalStream& stream, size_t n);

private:
    std::string m_path;
    platform::LocalListener m_listener;
    Script m_script;
    Serving m_serving;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;
    std::vector<std::string> m_received;
    int m_connections = 0;
    std::vector<std::thread> m_served;  // Concurrently: one per connection
    std::vector<int> m_open;            // their descriptors while scripts run
};

// tavrin-invoke --line as a live child: one call at a time.
class InvokeSession {
public:
    InvokeSession();
    ~InvokeSession();
    // The resolved answer; a rejection comes back as {"rejected": text}.
    Json call(const std::string& command, const Json& args = nullptr);
    // Events seen so far.
    const std::vector<Json>& events() const { return m_events; }
    pid_t pid() const { return m_child ? m_child->pid() : -1; }
    // Ends the driver: by closing its input (it exits as it does at the end
    // of its calls) or by SIGKILL; waits until it has gone.
    enum class Ending { CloseInput, Kill };
    void end(Ending how);

private:
    std::optional<platform::ChildProcess> m_child;
    platform::UniqueFd m_in;
    platform::LocalStream m_out;  // reads lines from the child's stdout pipe
    std::vector<Json> m_events;
};

// A window that keeps its state in memory and records what was done to it.
class FakeWindow final : public Window {
public:
    explicit FakeWindow(std::string label) : m_label(std::move(label)) {}
    std::string label() const override { return m_label; }
    Result<void> show() override { return note("show"); }
    Result<void> focus() override { return note("focus"); }
    Result<void> request_close() override;
    Result<void> destroy() override;
    Result<void> minimize() override { return note("minimize"); }
    Result<void> maximize() override;
    Result<void> unmaximize() override;
    Result<bool> is_maximized() override;
    Result<void> set_fullscreen(bool on) override;
    Result<bool> is_fullscreen() override;
    Result<void> set_always_on_top(bool on) override;
    Result<bool> is_always_on_top() override;
    Result<std::optional<uint64_t>> native_handle() override { return handle; }
    void on_close_requested(std::function<void()> handler) override;

    std::optional<uint64_t> handle;
    bool queries_fail = false;
    bool maximized = false, fullscreen = false, on_top = false, destroyed = false;
    std::vector<std::string> calls() const;
    bool has_close_handler() const;

private:
    Result<void> note(std::string call);
    std::string m_label;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_calls;
    std::function<void()> m_close_handler;
};

// An application handle with fake windows; resources are the build's.
class TestApp final : public AppHandle {
public:
    std::shared_ptr<Window> get_window(const std::string& label) override;
    Result<std::shared_ptr<Window>> create_window(const WindowSpec& spec) override;
    Result<void> emit(const std::string&, const Json&) override { return {}; }
    std::filesystem::path resource_dir() const override { return resources; }
    Result<void> open_url(const std::string&) override { return {}; }

    std::shared_ptr<FakeWindow> window(const std::string& label);
    std::vector<WindowSpec> created() const;

    bool can_create = true;
    std::optional<uint64_t> next_handle;
    std::filesystem::path resources = TAVRIN_BIN_DIR;

private:
    mutable std::mutex m_mutex;
    std::map<std::string, std::shared_ptr<FakeWindow>> m_windows;
    std::vector<WindowSpec> m_created;
};

// Children of a process (this one by default) that are alive, zombies
// excluded.
std::vector<pid_t> live_children(pid_t parent = 0);

// Polls pred every 50 ms until it holds or the limit passes.
bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds limit = std::chrono::seconds(15));

// Whether a process with that pid exists and is not a zombie.
bool process_alive(pid_t pid);

}  // namespace tavrin::test
