/*
 * Builds the surroundings the playback tests run in: generated media, shell scripts started in
 * mpv's place, a scripted socket peer, a driver process spoken to line by line, and windows held
 * in memory. Generated files and sockets share one scratch folder per process, which is removed at
 * exit. The fakes record what reaches them under a mutex, since calls may come from other threads,
 * and tests read copies of those records. Effects in other processes are not signalled back, so
 * tests wait for them by polling with eventually().
 */
#include "player_fixture.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>

#include "support/invoke.h"
#include "support/process.h"
#include "support/sandbox.h"

namespace tavrin::test {

namespace {

// The scripts are started as programs, which needs the execute bit.
void write_executable(const std::filesystem::path& path, const std::string& text) {
    write_file(path, text);
    ::chmod(path.c_str(), 0755);
}

// Covers the step from "does it exist" to "create it" in make_clip and mpv_wrapper, so that two
// threads asking for the same name don't write the file at once.
std::mutex g_media_mutex;

}  // namespace

// The random suffix keeps test processes running at the same time out of each other's files.
// Initialisation of a local static is thread-safe, so concurrent first calls get the same folder.
const std::filesystem::path& scratch_dir() {
    static const std::filesystem::path dir = [] {
        std::random_device rd;
        auto d = std::filesystem::temp_directory_path() / ("tavrin-player-" + std::to_string(rd()));
        std::filesystem::create_directories(d);
        return d;
    }();
    // Constructed after dir and so destroyed before it, which keeps the path usable in the
    // destructor. The error_code overload reports failure without throwing, as an exception during
    // exit would end the process.
    static const struct Cleanup {
        ~Cleanup() {
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
        }
    } cleanup;
    return dir;
}

// The name alone is the cache key: a second call with the same name returns the first clip,
// whatever tracks or length it asks for. An empty path means that ffmpeg failed.
std::filesystem::path make_clip(const std::string& name, const std::vector<AudioSpec>& audio, double seconds) {
    std::lock_guard lock(g_media_mutex);
    auto path = scratch_dir() / name;
    if (std::filesystem::exists(path)) return path;
    std::string t = std::to_string(seconds);
    std::string cmd = "ffmpeg -loglevel error -y -f lavfi -i testsrc=size=160x120:rate=10:duration=" + t;
    // Each track gets its own tone, 300 Hz for the first, 500 Hz for the second and so on.
    for (size_t i = 0; i < audio.size(); ++i)
        cmd += " -f lavfi -i sine=frequency=" + std::to_string(300 + 200 * i) + ":duration=" + t;
    cmd += " -map 0:v";
    // Input 0 is the video, so audio track i is input i + 1: two tracks give "-map 0:v -map 1:a
    // -map 2:a". The metadata options below count audio streams of the output instead, and start
    // at 0.
    for (size_t i = 0; i < audio.size(); ++i) cmd += " -map " + std::to_string(i + 1) + ":a";
    cmd += " -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -b:a 32k";
    for (size_t i = 0; i < audio.size(); ++i) {
        cmd += " -metadata:s:a:" + std::to_string(i) + " language=" + audio[i].language;
        cmd += " -metadata:s:a:" + std::to_string(i) + " title=" + shell_quote(audio[i].title);
    }
    // ffmpeg reads key commands from its standard input; /dev/null keeps it away from the test's
    // own.
    cmd += " " + shell_quote(path.string()) + " </dev/null";
    if (std::system(cmd.c_str()) != 0) return {};
    return path;
}

// A single SRT cue shown from 0 to 5 s. Unlike make_clip, this writes the file on each call.
std::filesystem::path make_subtitle(const std::string& name, const std::string& text) {
    auto path = scratch_dir() / name;
    write_file(path, "1\n00:00:00,000 --> 00:00:05,000\n" + text + "\n");
    return path;
}

// exec replaces the shell, so the pid the caller started is mpv's own and no extra process shows
// up among the children. The fixed options come before "$@", so a caller's later setting of the
// same option wins.
std::filesystem::path mpv_wrapper(const std::string& name, const std::string& options) {
    std::lock_guard lock(g_media_mutex);
    auto watchdog = scratch_dir() / "test-watchdog.lua";
    if (!std::filesystem::exists(watchdog))
        write_file(watchdog, "mp.add_timeout(120, function() mp.command(\"quit\") end)\n");
    auto path = scratch_dir() / name;
    write_executable(
        path, "#!/bin/sh\nexec /usr/bin/mpv " + options + " --script=" + shell_quote(watchdog.string()) + " \"$@\"\n");
    return path;
}

std::filesystem::path headless_mpv() { return mpv_wrapper("mpv-headless", "--vo=null --ao=null"); }

// A record left by an earlier fake of the same name is removed first, or wait_ran() would take it
// for a new run. The script writes to a .part file and renames it, so the record appears complete
// or not at all. A --version call exits before recording and doesn't count as a run.
FakeMpv make_fake_mpv(const std::string& name, const std::string& version_line) {
    FakeMpv fake;
    fake.program = scratch_dir() / name;
    fake.record = scratch_dir() / (name + ".args");
    std::filesystem::remove(fake.record);
    write_executable(fake.program,
                     "#!/bin/sh\n"
                     "if [ \"$1\" = --version ]; then echo " +
                         shell_quote(version_line) +
                         "; exit 0; fi\n"
                         "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > " +
                         shell_quote(fake.record.string() + ".part") + "\n/bin/mv " +
                         shell_quote(fake.record.string() + ".part") + " " + shell_quote(fake.record.string()) +
                         "\nexec /bin/sleep 60\n");
    return fake;
}

// A NUL ends each argument, so "a\0b c\0" gives "a" and "b c", and empty arguments are kept.
std::vector<std::string> FakeMpv::args() const {
    std::vector<std::string> out;
    std::string text = read_file(record);
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\0') {
            out.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    return out;
}

bool FakeMpv::wait_ran(std::chrono::milliseconds limit) const {
    return eventually([&] { return std::filesystem::exists(record); }, limit);
}

// The pid and a counter make the socket path unique per peer. Listening begins before the thread
// starts, so a client can connect as soon as the constructor returns.
FakeIpc::FakeIpc(Script script, Serving serving) : m_script(std::move(script)), m_serving(serving) {
    static std::atomic<int> counter{0};
    m_path = (scratch_dir() / ("ipc-" + std::to_string(::getpid()) + "-" + std::to_string(counter++))).string();
    if (auto listener = platform::LocalListener::listen(m_path)) m_listener = std::move(listener).value();
    m_thread = std::thread([this] {
        while (!m_stop) {
            // The short timeout lets the loop notice m_stop when nobody connects.
            auto stream = m_listener.accept(std::chrono::milliseconds(50));
            if (!stream.valid()) continue;
            bool concurrent = m_serving == Serving::Concurrently;
            {
                std::lock_guard lock(m_mutex);
                ++m_connections;
                if (concurrent) {
                    // Listed before the stream is moved into its thread. That thread needs the
                    // same mutex to take the descriptor off again, so it can't do so before the
                    // entry exists.
                    m_open.push_back(stream.fd());
                    m_served.emplace_back([this, s = std::move(stream)]() mutable {
                        m_script(s, *this);
                        // Off the list before the descriptor closes.
                        std::lock_guard held(m_mutex);
                        m_open.erase(std::find(m_open.begin(), m_open.end(), s.fd()));
                    });
                }
            }
            // Runs without the lock, because a script that calls read_requests() takes the same
            // mutex.
            if (!concurrent) m_script(stream, *this);
        }
    });
}

// The accepting thread is joined first, so no connection is added afterwards. Shutting the sockets
// down wakes scripts blocked on a read, while closing stays with the stream that owns the
// descriptor. The lock is released before the joins, since each connection's thread needs it to
// finish.
FakeIpc::~FakeIpc() {
    m_stop = true;
    m_thread.join();
    m_listener.close();
    {
        std::lock_guard lock(m_mutex);
        for (int fd : m_open) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& t : m_served) t.join();
}

std::vector<std::string> FakeIpc::received() const {
    std::lock_guard lock(m_mutex);
    return m_received;
}

int FakeIpc::connections() const {
    std::lock_guard lock(m_mutex);
    return m_connections;
}

// Stops early when a line takes longer than 5 s or the stream ends, so the result may hold fewer
// than n lines. The lock is taken after the reading, so a slow client doesn't hold up the other
// connections.
std::vector<std::string> FakeIpc::read_requests(platform::LocalStream& stream, size_t n) {
    std::vector<std::string> lines;
    while (lines.size() < n) {
        auto read = stream.read_line(std::chrono::seconds(5));
        if (!read || !read->is_line()) break;
        lines.push_back(std::move(read->text));
    }
    std::lock_guard lock(m_mutex);
    m_received.insert(m_received.end(), lines.begin(), lines.end());
    return lines;
}

InvokeSession::InvokeSession() {
    platform::SpawnOptions options;
    options.pipe_stdin = true;
    options.capture_stdout = true;
    if (auto child = platform::ChildProcess::spawn(invoke_path(), {"--line"}, options)) {
        m_child = std::move(child).value();
        m_in = m_child->take_stdin();
        m_out = platform::LocalStream(m_child->take_stdout());
    }
}

// Closing the input tells the driver that no more calls will come. One that is still running after
// 10 s is killed, so the test run can't hang here.
InvokeSession::~InvokeSession() {
    m_in.reset();
    if (m_child && !m_child->wait(std::chrono::seconds(10))) m_child->kill_and_wait();
}

void InvokeSession::end(Ending how) {
    if (!m_child) return;
    if (how == Ending::Kill) {
        m_child->kill_and_wait();
    } else {
        m_in.reset();
        if (!m_child->wait(std::chrono::seconds(10))) m_child->kill_and_wait();
    }
    // Needed after a kill too: with the input closed, a later call() answers "driver not running"
    // instead of writing to a dead process.
    m_in.reset();
}

// Sends one JSON array per line, such as ["player_get_payload"], leaving out null arguments.
// Answers carry no id to match them by, so a call must have its answer before the next one is
// sent.
Json InvokeSession::call(const std::string& command, const Json& args) {
    Json line = Json::array({command});
    if (!args.is_null()) line.push_back(args);
    std::string text = dump_json(line) + "\n";
    if (!m_in || ::write(m_in.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        return Json{{"rejected", "driver not running"}};
    // Events that arrive ahead of the answer are stored, and lines that aren't JSON are skipped.
    // The 60 s limit applies to each line, not to the whole call.
    for (;;) {
        auto read = m_out.read_line(std::chrono::seconds(60));
        if (!read || !read->is_line()) return Json{{"rejected", "driver gave no answer"}};
        auto parsed = parse_json(read->text);
        if (!parsed) continue;
        if (parsed->contains("event")) {
            m_events.push_back(*parsed);
            continue;
        }
        if (parsed->contains("resolved")) return (*parsed)["resolved"];
        return *parsed;
    }
}

Result<void> FakeWindow::note(std::string call) {
    std::lock_guard lock(m_mutex);
    m_calls.push_back(std::move(call));
    return {};
}

// The handler is copied under the lock but called outside it, because it may call back into the
// window: destroy(), for one, takes the same mutex in note(). With no handler set, the window goes
// away at once.
Result<void> FakeWindow::request_close() {
    std::function<void()> handler;
    {
        std::lock_guard lock(m_mutex);
        m_calls.push_back("request_close");
        handler = m_close_handler;
    }
    if (handler) handler();
    else destroyed = true;
    return {};
}

Result<void> FakeWindow::destroy() {
    destroyed = true;
    return note("destroy");
}

Result<void> FakeWindow::maximize() {
    maximized = true;
    return note("maximize");
}

Result<void> FakeWindow::unmaximize() {
    maximized = false;
    return note("unmaximize");
}

// With queries_fail set, the state queries return an error, so tests can reach the caller's
// failure path.
Result<bool> FakeWindow::is_maximized() {
    if (queries_fail) return Error("query failed");
    return maximized;
}

Result<void> FakeWindow::set_fullscreen(bool on) {
    fullscreen = on;
    return note(on ? "fullscreen" : "unfullscreen");
}

Result<bool> FakeWindow::is_fullscreen() {
    if (queries_fail) return Error("query failed");
    return fullscreen;
}

Result<void> FakeWindow::set_always_on_top(bool on) {
    on_top = on;
    return note(on ? "on_top" : "not_on_top");
}

Result<bool> FakeWindow::is_always_on_top() {
    if (queries_fail) return Error("query failed");
    return on_top;
}

void FakeWindow::on_close_requested(std::function<void()> handler) {
    std::lock_guard lock(m_mutex);
    m_close_handler = std::move(handler);
}

std::vector<std::string> FakeWindow::calls() const {
    std::lock_guard lock(m_mutex);
    return m_calls;
}

bool FakeWindow::has_close_handler() const {
    std::lock_guard lock(m_mutex);
    return static_cast<bool>(m_close_handler);
}

std::shared_ptr<Window> TestApp::get_window(const std::string& label) { return window(label); }

// A destroyed window stays in the map but is reported as missing, so lookups behave as if it had
// been removed.
std::shared_ptr<FakeWindow> TestApp::window(const std::string& label) {
    std::lock_guard lock(m_mutex);
    auto it = m_windows.find(label);
    if (it == m_windows.end() || it->second->destroyed) return nullptr;
    return it->second;
}

// With can_create off this fails and records nothing. A new window replaces an earlier one under
// the same label, which lives on only while someone still holds it.
Result<std::shared_ptr<Window>> TestApp::create_window(const WindowSpec& spec) {
    std::lock_guard lock(m_mutex);
    if (!can_create) return Error("no display");
    auto w = std::make_shared<FakeWindow>(spec.label);
    w->handle = next_handle;
    m_windows[spec.label] = w;
    m_created.push_back(spec);
    return std::shared_ptr<Window>(w);
}

std::vector<WindowSpec> TestApp::created() const {
    std::lock_guard lock(m_mutex);
    return m_created;
}

namespace {

// A /proc file, or "" when the process went away meanwhile (reading the file
// of a process reaped mid-read fails, and the stream throws).
std::string read_proc_file(const std::filesystem::path& path) {
    try {
        std::ifstream in(path);
        if (!in) return {};
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace

std::vector<pid_t> live_children(pid_t parent) {
    if (parent == 0) parent = ::getpid();
    std::vector<pid_t> out;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        auto name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string text = read_proc_file(entry.path() / "stat");
        // A stat line looks like "123 (my (x) app) S 45 ...". The name may itself contain spaces
        // and brackets, so parsing starts after the last ')': two characters on is the state, then
        // the parent's pid.
        auto close = text.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(text.substr(close + 2));
        char state = 0;
        pid_t ppid = 0;
        rest >> state >> ppid;
        if (ppid == parent && state != 'Z') out.push_back(static_cast<pid_t>(std::stoi(name)));
    }
    return out;
}

// The last check after the deadline means that pred runs at least once even with a limit of zero,
// and that a change during the final sleep still counts. pred may run many times, so it has to
// bear repeating.
bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return pred();
}

// A process that has gone yields an empty text with no ')' in it, and so counts as not alive.
bool process_alive(pid_t pid) {
    std::string text = read_proc_file("/proc/" + std::to_string(pid) + "/stat");
    auto close = text.rfind(')');
    if (close == std::string::npos || close + 2 >= text.size()) return false;
    return text[close + 2] != 'Z';
}

}  // namespace tavrin::test
