#pragma once

// The page benchmark's table. Each section is a function that measures and
// answers rows; page_bench.cpp lists the sections and prints one table.
// To add figures (home timing, the player page's poll cycle, ...), write a
// section in a file of its own beside bundle_rows.cpp, declare it here, add
// it to kSections in page_bench.cpp and the file to CMakeLists.txt. A
// section that needs the running program links tavrin_page_harness and
// starts a PageHarness (tests/main/page_harness.h) inside its function.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tavrin::bench {

struct BenchRow {
    std::string figure;  // what was measured
    double value = 0;
    std::string unit;             // "B", "ms", "x", "%"
    std::optional<double> limit;  // the budget or goal, when there is one
    std::string note;             // a reference figure, how it was taken
    // What the value is set against, when that is a figure of its own.
    std::optional<double> baseline = std::nullopt;
};

// JS and CSS of the embedded page, served and brotli-stored sizes, the
// stored ones against the embedded-asset budget.
std::vector<BenchRow> bundle_rows();

// The home page in the real program: home answer to all 20 library rows
// painted, and the requests of one load (home_rows.cpp).
std::vector<BenchRow> home_rows();

// The player page in the real program: its poll cycle against a bare state
// call, the program's CPU while playing and paused (controls hidden),
// paused with the controls shown, danmaku at 50/s while playing, and the
// whole tree against bare mpv in a plain X window (player_rows.cpp).
std::vector<BenchRow> player_rows();

// The danmaku engine in the program's web view at 10, 50 and 180 comments
// offered a second: tick times, long tasks, frame intervals, peak live
// elements (danmaku_rows.cpp).
std::vector<BenchRow> danmaku_rows();

// The idle main window in the program: CPU of its process tree and React
// commits a second on the home page (carousel turning), the browse, detail
// and settings pages and the home of a single title; a bare web view on a
// still page as the floor (idle_rows.cpp).
std::vector<BenchRow> idle_rows();

// Private memory of the web processes over long runs: the main window
// browsing home → detail → back and the player window with danmaku at
// 50 a second, the end against the first stretch (memory_rows.cpp).
std::vector<BenchRow> memory_rows();

// One run of a section: a build (empty: the current one), the
// VELT_RENDERING value it runs under ("" for its own choice) and the mark
// of its rows; bench_variants() lists them from TAVRIN_BENCH_BEFORE_PROGRAM
// and TAVRIN_BENCH_RENDERING (idle_rows.cpp).
struct BenchVariant {
    std::filesystem::path program;
    std::string rendering;
    std::string mark;
};
std::vector<BenchVariant> bench_variants();
// A screenshot name of the stem and the mark.
std::string shot_name(const std::string& stem, const std::string& mark);

}  // namespace tavrin::bench
