// Start to first paint and memory of the program's main window against a
// bare GTK + WebKitGTK window showing the same built page (bare_window.cpp),
// under a private Xvfb + openbox.
//
// First paint: from just before the process is started, the probe reads the
// screen's pixels every 10 ms (MIT-SHM, no screenshots) and takes the first
// frame in which the window's area shows anything but what the screen showed
// before the start and the colours of a blank web view (learnt first from
// `bare_window --blank`). "Window shown" is the first frame that differs
// from the screen before the start at all, "last change" the last frame that
// differs from the one before it (the page complete). STARTUP_BENCH_FRAMES
// keeps the frames taken (see save_frame).
//
// Memory: once the screen has stopped changing, the PSS and the private
// memory (Private_Clean + Private_Dirty) of the whole process tree — the
// program and its WebKit web and network processes — from
// /proc/<pid>/smaps_rollup. The two programs never run at the same time;
// WebKit processes of others on the machine share the libraries' pages and
// lower everyone's PSS, so their number is noted (private memory does not
// depend on them).
//
// Each side runs several times (alternating) and the median is printed, in
// the bench line form: name TAB value TAB unit TAB goal TAB baseline TAB note.
//
//   startup_bench [runs]      default 5 runs of each side
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ipc.h>
#include <sys/prctl.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/environment.h"
#include "support/sandbox.h"
#include "x_session.h"

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

const std::filesystem::path kBin = TAVRIN_BIN_DIR;
constexpr auto kPollStep = 10ms;
// The screen counts as settled after this long without a change.
constexpr auto kSettle = 1500ms;
constexpr auto kRunLimit = 30s;
// Sampling every other pixel of every other row is plenty to see a window.
constexpr int kStride = 2;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// ---- the screen ---------------------------------------------------------

class ScreenReader {
public:
    bool open(std::string* why) {
        m_display = XOpenDisplay(tavrin::platform::env("DISPLAY").value_or("").c_str());
        if (!m_display) return fail(why, "cannot open the display");
        int major, minor;
        Bool pixmaps;
        if (!XShmQueryVersion(m_display, &major, &minor, &pixmaps)) return fail(why, "the X server has no MIT-SHM");
        int screen = DefaultScreen(m_display);
        m_root = RootWindow(m_display, screen);
        m_width = DisplayWidth(m_display, screen);
        m_height = DisplayHeight(m_display, screen);
        m_image = XShmCreateImage(m_display, DefaultVisual(m_display, screen), DefaultDepth(m_display, screen), ZPixmap,
                                  nullptr, &m_shm, m_width, m_height);
        if (!m_image || m_image->bits_per_pixel != 32) return fail(why, "unexpected screen format");
        m_shm.shmid = shmget(IPC_PRIVATE, m_image->bytes_per_line * m_image->height, IPC_CREAT | 0600);
        if (m_shm.shmid < 0) return fail(why, "shmget failed");
        m_shm.shmaddr = m_image->data = static_cast<char*>(shmat(m_shm.shmid, nullptr, 0));
        m_shm.readOnly = False;
        if (!XShmAttach(m_display, &m_shm)) return fail(why, "XShmAttach failed");
        XSync(m_display, False);
        shmctl(m_shm.shmid, IPC_RMID, nullptr);
        return true;
    }
    ~ScreenReader() {
        if (m_image) {
            XShmDetach(m_display, &m_shm);
            shmdt(m_shm.shmaddr);
            m_image->data = nullptr;
            XDestroyImage(m_image);
        }
        if (m_display) XCloseDisplay(m_display);
    }

    // The sampled pixels (RGB) of the whole screen now.
    std::vector<uint32_t> capture() {
        XShmGetImage(m_display, m_root, m_image, 0, 0, AllPlanes);
        std::vector<uint32_t> out;
        out.reserve(static_cast<size_t>(m_width / kStride) * (m_height / kStride));
        for (int y = 0; y < m_height; y += kStride) {
            auto* row =
                reinterpret_cast<const uint32_t*>(m_image->data + static_cast<size_t>(y) * m_image->bytes_per_line);
            for (int x = 0; x < m_width; x += kStride) out.push_back(row[x] & 0xFFFFFF);
        }
        return out;
    }

    // Pixels in a row of a capture.
    int sampled_width() const { return (m_width + kStride - 1) / kStride; }

private:
    static bool fail(std::string* why, const char* text) {
        *why = text;
        return false;
    }
    Display* m_display = nullptr;
    Window m_root = 0;
    int m_width = 0, m_height = 0;
    XImage* m_image = nullptr;
    XShmSegmentInfo m_shm{};
};

// With STARTUP_BENCH_FRAMES=<folder>, the sampled frames at first paint and
// once settled go there as PPM pictures, to see what the probe took.
void save_frame(const std::vector<uint32_t>& frame, int width, const std::string& name) {
    const char* folder = std::getenv("STARTUP_BENCH_FRAMES");
    if (!folder || !*folder) return;
    int height = static_cast<int>(frame.size()) / width;
    std::ofstream out(std::filesystem::path(folder) / (name + ".ppm"), std::ios::binary);
    out << "P6\n" << width << " " << height << "\n255\n";
    for (uint32_t p : frame) {
        char rgb[3] = {static_cast<char>(p >> 16), static_cast<char>(p >> 8), static_cast<char>(p)};
        out.write(rgb, 3);
    }
}

// ---- processes ----------------------------------------------------------

std::string read_all(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct ProcInfo {
    pid_t ppid = 0;
    char state = '?';
    std::string comm;
};

std::map<pid_t, ProcInfo> processes() {
    std::map<pid_t, ProcInfo> out;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        pid_t pid = std::atoi(entry.path().filename().c_str());
        if (pid <= 0) continue;
        std::string stat = read_all(entry.path() / "stat");
        auto open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        ProcInfo info;
        info.comm = stat.substr(open + 1, close - open - 1);
        std::istringstream rest(stat.substr(close + 2));
        rest >> info.state >> info.ppid;
        out[pid] = info;
    }
    return out;
}

// The process and everything below it (alive, not zombies).
std::vector<pid_t> tree(pid_t root) {
    auto all = processes();
    std::vector<pid_t> out;
    if (!all.count(root)) return out;
    out.push_back(root);
    for (size_t i = 0; i < out.size(); ++i)
        for (const auto& [pid, info] : all)
            if (info.ppid == out[i] && info.state != 'Z') out.push_back(pid);
    return out;
}

struct Memory {
    double pss_kib = 0, private_kib = 0;
    int processes = 0;
};

Memory memory_of(const std::vector<pid_t>& pids) {
    Memory m;
    for (pid_t pid : pids) {
        std::istringstream in(read_all("/proc/" + std::to_string(pid) + "/smaps_rollup"));
        std::string key;
        double value;
        bool any = false;
        while (in >> key) {
            if (key == "Pss:" && in >> value) m.pss_kib += value, any = true;
            else if ((key == "Private_Clean:" || key == "Private_Dirty:") && in >> value) m.private_kib += value;
            else in.ignore(1 << 20, '\n');
        }
        m.processes += any;
    }
    return m;
}

// WebKit processes on the machine outside the given tree.
int foreign_web_processes(const std::vector<pid_t>& ours) {
    int n = 0;
    for (const auto& [pid, info] : processes())
        if (info.comm.rfind("WebKit", 0) == 0 && info.state != 'Z' &&
            std::find(ours.begin(), ours.end(), pid) == ours.end())
            ++n;
    return n;
}

pid_t spawn(const std::vector<std::string>& argv, const std::filesystem::path& log) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    auto environment = tavrin::platform::child_environment();
    int failed = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environment.envp());
    posix_spawn_file_actions_destroy(&actions);
    return failed ? -1 : pid;
}

bool gone(pid_t pid) {
    // Our child, or an orphan of it handed to us as the subreaper.
    int status;
    if (::waitpid(pid, &status, WNOHANG) == pid) return true;
    std::string stat = read_all("/proc/" + std::to_string(pid) + "/stat");
    auto close = stat.rfind(')');
    return stat.empty() || (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z');
}

// Ends the process tree: the program first (its web processes follow it),
// whatever is left after a while by force.
void end_tree(pid_t root, const std::vector<pid_t>& known) {
    std::vector<pid_t> all = known;
    for (pid_t pid : tree(root))
        if (std::find(all.begin(), all.end(), pid) == all.end()) all.push_back(pid);
    ::kill(root, SIGTERM);
    auto deadline = Clock::now() + 5s;
    auto all_gone = [&] { return std::all_of(all.begin(), all.end(), [](pid_t pid) { return gone(pid); }); };
    while (!all_gone() && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
    for (pid_t pid : all)
        if (!gone(pid)) ::kill(pid, SIGKILL);
    deadline = Clock::now() + 5s;
    while (!all_gone() && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
}

// ---- one run ------------------------------------------------------------

struct Run {
    bool ok = false;
    std::string error;
    double shown_ms = -1, paint_ms = -1, settled_ms = -1;
    Memory memory;
    int foreign = 0;
    // Colour counts of the window's pixels in each frame (for --blank).
    std::vector<std::unordered_map<uint32_t, int>> histograms;
};

// Waits until the screen looks as it did before any window (the last run's
// window gone) and answers that picture.
std::vector<uint32_t> quiet_screen(ScreenReader& screen, const std::vector<uint32_t>& empty) {
    auto deadline = Clock::now() + 10s;
    std::vector<uint32_t> now = screen.capture();
    while (!empty.empty() && now != empty && Clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
        now = screen.capture();
    }
    return now;
}

Run run_once(ScreenReader& screen, const std::vector<uint32_t>& empty, const std::vector<std::string>& argv,
             const std::set<uint32_t>& blank, bool keep_histograms, const std::string& label) {
    Run r;
    tavrin::test::Sandbox box;
    auto runtime = box.root() / "runtime";
    std::filesystem::create_directories(runtime);
    ::chmod(runtime.c_str(), 0700);
    box.set_env("XDG_RUNTIME_DIR", runtime.string());

    std::vector<uint32_t> before = quiet_screen(screen, empty);
    auto start = Clock::now();
    pid_t pid = spawn(argv, box.root() / "output.log");
    if (pid < 0) {
        r.error = "cannot start " + argv[0];
        return r;
    }
    auto last_change = start;
    std::vector<uint32_t> previous = before;
    size_t window_pixels = 0;
    for (int tick = 1;; ++tick) {
        std::this_thread::sleep_until(start + tick * kPollStep);
        auto now = Clock::now();
        std::vector<uint32_t> frame = screen.capture();
        if (frame != previous) last_change = now;
        size_t changed = 0, content = 0;
        std::unordered_map<uint32_t, int> histogram;
        for (size_t i = 0; i < frame.size(); ++i) {
            if (frame[i] == before[i]) continue;
            ++changed;
            if (!blank.count(frame[i])) ++content;
            if (keep_histograms) ++histogram[frame[i]];
        }
        window_pixels = std::max(window_pixels, changed);
        // A handful of changed pixels (a cursor, the window manager) is not
        // a window; 0.1 % of the screen is.
        size_t enough = frame.size() / 1000;
        if (r.shown_ms < 0 && changed > enough) r.shown_ms = ms(now - start);
        if (r.shown_ms >= 0 && r.paint_ms < 0 && content > enough) {
            r.paint_ms = ms(now - start);
            save_frame(frame, screen.sampled_width(), label + "-paint");
        }
        if (keep_histograms && r.shown_ms >= 0) r.histograms.push_back(std::move(histogram));
        previous = std::move(frame);
        bool settled = now - last_change > kSettle;
        if ((r.paint_ms >= 0 || (keep_histograms && r.shown_ms >= 0)) && settled) break;
        if (now - start > kRunLimit) break;
        if (gone(pid)) {
            r.error = argv[0] + " ended early; see its output: " + read_all(box.root() / "output.log").substr(0, 400);
            return r;
        }
    }
    r.settled_ms = ms(last_change - start);
    save_frame(previous, screen.sampled_width(), label + "-settled");
    auto pids = tree(pid);
    r.memory = memory_of(pids);
    r.foreign = foreign_web_processes(pids);
    end_tree(pid, pids);
    if (r.shown_ms < 0) r.error = "no window appeared";
    else if (r.paint_ms < 0 && !keep_histograms) r.error = "the window stayed blank";
    else r.ok = true;
    return r;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string hex(uint32_t colour) {
    char text[16];
    std::snprintf(text, sizeof text, "#%06x", colour);
    return text;
}

void line(const std::string& name, double value, const std::string& unit, const std::string& goal, double baseline,
          const std::string& note) {
    std::printf("%s\t%.6g\t%s\t%s\t%.6g\t%s\n", name.c_str(), value, unit.c_str(), goal.c_str(), baseline,
                note.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    std::printf("# start-up: main window against a bare GTK + WebKitGTK window with the same page (median of %d)\n",
                runs);
    std::fflush(stdout);
    // Orphaned web processes of the programs come to this process, to be
    // reaped here.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);

    std::string why;
    auto x = tavrin::test::XSession::start(&why);
    if (!x) {
        std::printf("# start-up not measured: %s\n", why.c_str());
        return 0;
    }
    tavrin::test::set_webkit_test_environment();
    // Nothing leaves the machine: the outside services the program may ask
    // for lead to a closed port.
    for (const char* name : {"TAVRIN_TMDB_API_ROOT", "TAVRIN_TMDB_IMAGE_ROOT", "TAVRIN_TRAKT_API_ROOT",
                             "TAVRIN_TRAKT_BACKUP_ROOT", "TAVRIN_TRAKT_WEB_ROOT"})
        tavrin::platform::set_env_override(name, "http://127.0.0.1:9");
    tavrin::platform::set_env_override("TAVRIN_TMDB_DEFAULT_KEY", "");

    ScreenReader screen;
    if (!screen.open(&why)) {
        std::printf("# start-up not measured: %s\n", why.c_str());
        return 0;
    }
    std::this_thread::sleep_for(300ms);
    std::vector<uint32_t> empty = screen.capture();

    const std::string program = (kBin / "tavrin").string();
    const std::string bare = (kBin / "bare_window").string();

    // A blank view's colours: every colour that covers 1 % of the window in
    // some frame of the window with nothing loaded.
    std::set<uint32_t> blank;
    {
        Run b = run_once(screen, empty, {bare, "--blank"}, {}, true, "blank");
        if (b.shown_ms < 0) {
            std::printf("# start-up not measured: blank window: %s\n", b.error.c_str());
            return 0;
        }
        for (const auto& histogram : b.histograms) {
            long total = 0;
            for (const auto& [colour, n] : histogram) total += n;
            for (const auto& [colour, n] : histogram)
                if (n * 100L >= total) blank.insert(colour);
        }
    }
    std::string blank_note;
    for (uint32_t c : blank) blank_note += (blank_note.empty() ? "" : " ") + hex(c);

    std::vector<double> paint[2], shown[2], settled[2], pss[2], priv[2];
    int foreign = 0, processes[2] = {0, 0};
    for (int i = 0; i < runs; ++i) {
        for (int side = 0; side < 2; ++side) {
            // Alternate which side goes first, against drift of the machine.
            int s = (i % 2) ? 1 - side : side;
            Run r = run_once(screen, empty, {s == 0 ? program : bare}, blank, false,
                             (s == 0 ? "program-" : "bare-") + std::to_string(i + 1));
            if (!r.ok) {
                std::fprintf(stderr, "startup_bench: %s: %s\n", s == 0 ? "program" : "bare window", r.error.c_str());
                continue;
            }
            paint[s].push_back(r.paint_ms);
            shown[s].push_back(r.shown_ms);
            settled[s].push_back(r.settled_ms);
            pss[s].push_back(r.memory.pss_kib / 1024);
            priv[s].push_back(r.memory.private_kib / 1024);
            processes[s] = r.memory.processes;
            foreign = std::max(foreign, r.foreign);
        }
    }
    if (paint[0].empty() || paint[1].empty()) {
        std::printf("# start-up not measured: %s never painted\n",
                    paint[0].empty() ? "the program" : "the bare window");
        return 0;
    }
    auto count = [](const std::vector<double>& v) { return std::to_string(v.size()) + " runs"; };
    line("start to first paint", median(paint[0]), "ms", "<= 1.2x", median(paint[1]),
         count(paint[0]) + "; 10 ms screen polls; blank view " + blank_note);
    line("start to window shown", median(shown[0]), "ms", "-", median(shown[1]), "first changed pixels");
    line("start to last change", median(settled[0]), "ms", "-", median(settled[1]),
         "the page complete: no change for " + std::to_string(kSettle.count()) + " ms after it");
    std::string memory_note = std::to_string(processes[0]) + " vs " + std::to_string(processes[1]) +
                              " processes; other WebKit processes on the machine: " + std::to_string(foreign);
    line("memory, PSS of the process tree", median(pss[0]), "MiB", "<= 1.2x", median(pss[1]),
         memory_note + "; taken once the screen settled");
    line("memory, private of the process tree", median(priv[0]), "MiB", "<= 1.2x", median(priv[1]),
         "Private_Clean + Private_Dirty");
    return 0;
}
