// The idle main window in the real program (the page harness: Xvfb,
// openbox, WebKitWebDriver, the fake media server's demo library): CPU of
// the program's process tree while nothing is touched, on the home page
// with the carousel turning and on the settings page, and React commits a
// second on each (a commit is one render of the page's tree that React
// carried through; an idle page should have none but the carousel's).
//
// Knobs (environment):
//   TAVRIN_IDLE_BENCH_SECONDS   the CPU window, 15 s
//   TAVRIN_BENCH_BEFORE_PROGRAM another build of tavrin-automation (e.g. a
//                               copy of the build before a change, beside
//                               build/bin): its rows come first, each
//                               figure marked "before" and "after", both
//                               taken in one run on the same machine state
//   TAVRIN_BENCH_RENDERING      space-separated values of VELT_RENDERING
//                               to measure the program under, each marked
//                               with its name (none: the program's choice)
//   TAVRIN_IDLE_BENCH_SCRIPT    a script run in the page before each
//                               window (e.g. one that stops an animation,
//                               to learn what it costs)
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "page_bench.h"
#include "page_harness.h"
#include "process_cpu.h"

using tavrin::Json;
using namespace std::chrono_literals;

namespace tavrin::bench {
namespace {

int window_seconds() {
    const char* value = std::getenv("TAVRIN_IDLE_BENCH_SECONDS");
    return value ? std::max(1, std::atoi(value)) : 15;
}

// Counts the commits of the page's React root from here on: React
// assigns the root's `current` fiber once per commit, so a setter on it
// sees each one. Answers the count so far.
const char* kCommits = R"JS(
const container = document.getElementById('root');
const key = container && Object.keys(container).find((name) => name.startsWith('__reactContainer$'));
if (!key) return -1;
const root = container[key].stateNode;
if (!root.__benchCommits) {
  let current = root.current;
  let count = 0;
  Object.defineProperty(root, 'current', {
    configurable: true,
    get() { return current; },
    set(fiber) { current = fiber; count += 1; },
  });
  root.__benchCommits = () => count;
}
return root.__benchCommits();
)JS";

}  // namespace

// Shared with player_rows.cpp: the builds and rendering paths to measure,
// each with the mark its rows carry ("" for the one plain run).
std::vector<std::pair<std::filesystem::path, std::string>> bench_programs() {
    std::vector<std::pair<std::filesystem::path, std::string>> out;
    if (const char* before = std::getenv("TAVRIN_BENCH_BEFORE_PROGRAM"); before && *before) {
        out.push_back({before, "before"});
        out.push_back({{}, "after"});
    } else {
        out.push_back({{}, ""});
    }
    return out;
}

std::vector<std::string> bench_renderings() {
    std::vector<std::string> out;
    if (const char* list = std::getenv("TAVRIN_BENCH_RENDERING")) {
        std::istringstream words(list);
        for (std::string word; words >> word;) out.push_back(word);
    }
    if (out.empty()) out.push_back("");
    return out;
}

// Starts a harness on the build and rendering path; the path reaches the
// program through its environment.
std::unique_ptr<test::PageHarness> start_marked(test::PageOptions options, const std::filesystem::path& program,
                                                const std::string& rendering, std::string* why) {
    if (rendering.empty()) ::unsetenv("VELT_RENDERING");
    else ::setenv("VELT_RENDERING", rendering.c_str(), 1);
    options.program = program;
    std::string skip, error;
    auto page = test::PageHarness::start(options, &skip, &error);
    ::unsetenv("VELT_RENDERING");
    if (!page) *why = skip.empty() ? error : skip;
    return page;
}

std::string join_marks(const std::string& a, const std::string& b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    return a + ", " + b;
}

std::vector<BenchRow> idle_rows() {
    std::vector<BenchRow> rows;
    const int seconds = window_seconds();
    const char* probe = std::getenv("TAVRIN_IDLE_BENCH_SCRIPT");
    for (const auto& rendering : bench_renderings()) {
        for (const auto& [program, build] : bench_programs()) {
            std::string mark = join_marks(build, rendering);
            std::string suffix = mark.empty() ? "" : " (" + mark + ")";
            std::string why;
            auto p = start_marked({}, program, rendering, &why);
            if (!p) {
                rows.push_back({"idle main window not measured" + suffix, 0, "", std::nullopt, why});
                continue;
            }
            pid_t root = program_pid(p->sandbox().root() / "local");
            if (root <= 0 || !p->wait_for("document.querySelectorAll('.hero-dots button').length > 1", 30s)) {
                rows.push_back({"idle main window not measured" + suffix, 0, "", std::nullopt,
                                root <= 0 ? "program process not found" : "no carousel on the home page"});
                continue;
            }
            int dots = static_cast<int>(p->count(".hero-dots button"));
            auto measure = [&](const std::string& where, double cpu_goal, std::optional<double> commit_goal) {
                // Entry animations end before the window opens.
                std::this_thread::sleep_for(3s);
                if (probe) p->run(probe);
                double before = p->run(kCommits).get<double>();
                auto kinds = cpu_over(root, std::chrono::seconds(seconds));
                double after = p->run(kCommits).get<double>();
                std::ostringstream note;
                note << seconds << " s; web process " << static_cast<int>(kinds["web process"] + 0.5) << " %, program "
                     << static_cast<int>(kinds["program"] + 0.5) << " %";
                rows.push_back({"idle main window, " + where + ": program tree CPU" + suffix, cpu_sum(kinds), "%",
                                cpu_goal, note.str()});
                rows.push_back({"idle main window, " + where + ": React commits a second" + suffix,
                                before < 0 ? -1 : (after - before) / seconds, "/s", commit_goal,
                                before < 0 ? "React root not found" : std::to_string(static_cast<int>(after - before)) +
                                                                          " commits in " + std::to_string(seconds) + " s"});
            };
            measure("home, carousel of " + std::to_string(dots) + " turning", 3.0, std::nullopt);
            p->click(".settings-button:not(.refresh-button)");
            if (!p->wait_for_selector(".settings-page")) {
                rows.push_back({"settings page not measured" + suffix, 0, "", std::nullopt, "no settings page"});
                continue;
            }
            measure("settings page", 1.0, 0.0);
        }
    }
    return rows;
}

}  // namespace tavrin::bench
