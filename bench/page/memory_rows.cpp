// Memory of the real program's web processes over long runs: the main
// window browsing home → a title's detail page → back (the library's
// pictures are photographs, as a media server's are), and the player
// window playing a title with danmaku at 50 comments a second. The memory
// of its own (Private_Dirty + Swap of /proc/<pid>/smaps_rollup,
// process_memory.h) that the window's web process holds at the end
// against what it held after the first stretch; the goal is at most 15 %
// more. The runs are shorter than an evening of use by default; the knobs
// make them as long as wanted.
//
// Knobs (environment):
//   TAVRIN_MEMORY_BENCH_NAVIGATIONS    rounds in all, 200 (the baseline is
//                                      taken after the first 50)
//   TAVRIN_MEMORY_BENCH_DANMAKU_SECONDS seconds of playing in all, 180 (the
//                                      baseline after the first 60)
//   TAVRIN_BENCH_RENDERING             VELT_RENDERING values to run under
//                                      (idle_rows.cpp); each run also
//                                      counts the web-process ends the
//                                      program logged
#include <cstdlib>
#include <memory>

#include "memory_runs.h"
#include "page_bench.h"
#include "platform/environment.h"

namespace tavrin::bench {
namespace {

constexpr double kGrowthGoal = 1.15;
constexpr int kFirstNavigations = 50;
constexpr int kFirstDanmakuSeconds = 60;

int knob(const char* name, int fallback, int at_least) {
    const char* value = std::getenv(name);
    int n = value && *value ? std::atoi(value) : fallback;
    return n < at_least ? at_least : n;
}

double mb(long long bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

std::unique_ptr<test::PageHarness> start_on(const BenchVariant& variant, std::string* why, bool photographs = false) {
    if (variant.rendering.empty()) platform::clear_env_override("VELT_RENDERING");
    else platform::set_env_override("VELT_RENDERING", variant.rendering);
    test::PageOptions options;
    options.program = variant.program;
    // Pictures as a media server sends them (memory_runs.h).
    if (photographs) options.prepare_emby = [](test::FakeEmby& server) { test::serve_photo_pictures(server); };
    std::string skip, error;
    auto page = test::PageHarness::start(options, &skip, &error);
    platform::clear_env_override("VELT_RENDERING");
    if (!page) *why = skip.empty() ? error : skip;
    return page;
}

void browsing_rows(const BenchVariant& variant, std::vector<BenchRow>& rows) {
    const std::string suffix = variant.mark.empty() ? "" : " (" + variant.mark + ")";
    const int total = knob("TAVRIN_MEMORY_BENCH_NAVIGATIONS", 200, kFirstNavigations + 1);
    std::string why;
    auto page = start_on(variant, &why, true);
    if (!page) {
        rows.push_back({"main window browsing not measured" + suffix, 0, "", std::nullopt, why});
        return;
    }
    auto executable = variant.program.empty() ? test::PageHarness::program() : variant.program;
    test::BrowsingRun run(*page, executable);
    long long early = -1, late = -1;
    bool through = run.ready() && run.navigate(kFirstNavigations) && (early = run.settled_memory()) > 0 &&
                   run.navigate(total - kFirstNavigations) && (late = run.settled_memory()) > 0;
    std::string head = "main window, home → detail → back: ";
    if (!through) {
        rows.push_back(
            {head + "not measured" + suffix, static_cast<double>(run.done()), "rounds", std::nullopt, run.last_seen()});
    } else {
        rows.push_back({head + "web process after " + std::to_string(kFirstNavigations) + " rounds" + suffix, mb(early),
                        "MB", std::nullopt, "private memory of the main window's web process"});
        rows.push_back({head + "web process after " + std::to_string(total) + " rounds" + suffix, mb(late), "MB",
                        std::nullopt, "", mb(early)});
        rows.push_back({head + "growth" + suffix, static_cast<double>(late) / early, "x", kGrowthGoal,
                        std::to_string(total) + " rounds against the first " + std::to_string(kFirstNavigations) +
                            "; a round " + std::to_string(static_cast<int>(run.mean_round_ms() + 0.5)) + " ms"});
    }
    rows.push_back(
        {head + "web process ends" + suffix, static_cast<double>(run.crashes()), "", std::nullopt,
         "ends of the main window's web process the program logged in " + std::to_string(run.done()) + " rounds"});
}

void danmaku_rows(const BenchVariant& variant, std::vector<BenchRow>& rows) {
    const std::string suffix = variant.mark.empty() ? "" : " (" + variant.mark + ")";
    const int total = knob("TAVRIN_MEMORY_BENCH_DANMAKU_SECONDS", 180, kFirstDanmakuSeconds + 1);
    std::string why;
    auto page = start_on(variant, &why);
    std::string head = "player window, danmaku at 50/s: ";
    if (!page) {
        rows.push_back({head + "not measured" + suffix, 0, "", std::nullopt, why});
        return;
    }
    auto executable = variant.program.empty() ? test::PageHarness::program() : variant.program;
    test::DanmakuRun run(*page, executable);
    long long early = -1, late = -1;
    bool through = run.start(total + 30, 50) && run.played_to(kFirstDanmakuSeconds) &&
                   (early = run.settled_memory()) > 0 && run.played_to(total) && (late = run.settled_memory()) > 0;
    if (!through) {
        rows.push_back({head + "not measured" + suffix, 0, "", std::nullopt, run.last_seen()});
    } else {
        rows.push_back({head + "web process after " + std::to_string(kFirstDanmakuSeconds) + " s" + suffix, mb(early),
                        "MB", std::nullopt, "private memory of the player window's web process"});
        rows.push_back({head + "web process after " + std::to_string(total) + " s" + suffix, mb(late), "MB",
                        std::nullopt, "", mb(early)});
        rows.push_back({head + "growth" + suffix, static_cast<double>(late) / early, "x", kGrowthGoal,
                        std::to_string(total) + " s against the first " + std::to_string(kFirstDanmakuSeconds)});
    }
    rows.push_back({head + "web process ends" + suffix, static_cast<double>(run.crashes()), "", std::nullopt,
                    "ends of the player window's web process the program logged"});
}

}  // namespace

std::vector<BenchRow> memory_rows() {
    std::vector<BenchRow> rows;
    for (const auto& variant : bench_variants()) {
        browsing_rows(variant, rows);
        danmaku_rows(variant, rows);
    }
    return rows;
}

}  // namespace tavrin::bench
