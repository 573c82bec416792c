// The danmaku engine in the real program's web view: 10, 50 and 180
// comments offered a second, 60 s each (TAVRIN_DANMAKU_BENCH_SECONDS to
// change), under a scripted media clock, after the same page without
// comments as a baseline. Tick time p50 and p95 (goal: p95
// under 5 ms), long tasks over 50 ms (goal at 180/s: none), frame intervals
// and peak live elements. Long tasks are the engine's long-task entries
// where it has them, else a 10 ms timer that fired more than 50 ms late.
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "danmaku_scenario.h"
#include "page_bench.h"

namespace tavrin::bench {
namespace {

// The machine's one-minute load average: the figures are wall times on a
// shared machine.
double load_average() {
    std::ifstream file("/proc/loadavg");
    double value = 0;
    file >> value;
    return value;
}

}  // namespace

std::vector<BenchRow> danmaku_rows() {
    int seconds = 60;
    if (const char* value = std::getenv("TAVRIN_DANMAKU_BENCH_SECONDS")) seconds = std::max(1, std::atoi(value));
    std::string skip, error;
    test::PageOptions options;
    options.logged_in = false;
    options.library = false;
    auto page = test::PageHarness::start(options, &skip, &error);
    if (!page) return {{"danmaku: no web view", 0, "", std::nullopt, skip.empty() ? error : skip}};
    page->wait_for_selector(".app-shell");

    std::vector<BenchRow> rows;
    // 0: the same page and clock without comments, the machine's own stalls
    // and frame times to read the others against. TAVRIN_DANMAKU_BENCH_LOADS
    // ("0 180") runs only those.
    std::vector<int> loads = {0, 10, 50, 180};
    if (const char* value = std::getenv("TAVRIN_DANMAKU_BENCH_LOADS")) {
        loads.clear();
        std::istringstream list(value);
        for (int load; list >> load;) loads.push_back(load);
    }
    // The comment-free run's figures, each loaded run's baseline.
    std::map<std::string, double> unloaded;
    for (int load : loads) {
        double machine_load = load_average();
        Json config = {{"rate", load}, {"seconds", seconds}};
        Json state = test::run_danmaku_scenario(*page, "load", config, std::chrono::seconds(seconds + 60));
        std::string at = std::to_string(load) + "/s ";
        if (!state.contains("result")) {
            rows.push_back({at + "failed", 0, "", std::nullopt, state.dump()});
            continue;
        }
        const Json& r = state["result"];
        size_t first = rows.size();
        bool entries = r["longTaskApi"].get<bool>();
        double long_tasks = entries ? r["longTasksOver50Ms"].get<double>() : r["stallsOver50Ms"].get<double>();
        std::string window = std::to_string(r["window"]["width"].get<int>()) + "x" +
                             std::to_string(r["window"]["height"].get<int>()) + ", " +
                             std::to_string(r["lanes"].get<int>()) + " lanes";
        rows.push_back({at + "placed", r["placedPerSecond"].get<double>(), "/s", std::nullopt,
                        window + "; the rest find no free room and are dropped"});
        rows.push_back({at + "tick p50", r["tickP50Ms"].get<double>(), "ms", std::nullopt,
                        std::to_string(r["ticks"].get<int>()) + " ticks; the page's clock has 1 ms steps"});
        rows.push_back({at + "tick p95", r["tickP95Ms"].get<double>(), "ms", 5.0, ""});
        rows.push_back({at + "tick max", r["tickMaxMs"].get<double>(), "ms", std::nullopt, ""});
        rows.push_back({at + "long tasks > 50 ms", long_tasks, "",
                        load == 180 ? std::optional<double>(0) : std::nullopt,
                        std::string(entries ? "long-task entries" : "a 10 ms timer late by more than 50 ms") +
                            (load == 180 ? (long_tasks == 0 ? "; goal met" : "; goal missed") : "")});
        rows.push_back({at + "frame interval p50", r["frameP50Ms"].get<double>(), "ms", std::nullopt,
                        "Xvfb, software compositing"});
        rows.push_back({at + "frame interval p95", r["frameP95Ms"].get<double>(), "ms", std::nullopt, ""});
        rows.push_back({at + "peak live elements", r["peakLive"].get<double>(), "", std::nullopt, ""});
        rows.push_back({at + "machine load average", machine_load, "", std::nullopt,
                        "one-minute load of the machine at the start, on " +
                            std::to_string(std::thread::hardware_concurrency()) + " cores"});
        // Times and stalls have a comment-free counterpart; what is placed
        // and alive has none (it is 0 there).
        for (size_t i = first; i < rows.size(); ++i) {
            std::string measure = rows[i].figure.substr(at.size());
            if (measure.find("tick") == std::string::npos && measure.find("frame") == std::string::npos &&
                measure.find("long tasks") == std::string::npos)
                continue;
            if (load == 0) unloaded[measure] = rows[i].value;
            else if (unloaded.count(measure)) rows[i].baseline = unloaded[measure];
        }
    }
    return rows;
}

}  // namespace tavrin::bench
