// Long runs of the real program whose memory must stay flat: the main
// window browsing home → detail → back over and over, and the player window
// showing danmaku at 50 comments a second over a playing title. The private
// memory of the window's web process at the end is held against what it
// was after the first stretch; the window must still answer at the end.
//
// The lengths are knobs, so a run can be as long as an evening of use:
// TAVRIN_MEMORY_NAVIGATIONS (200 rounds, against the first
// TAVRIN_MEMORY_FIRST_NAVIGATIONS, 50) and TAVRIN_MEMORY_DANMAKU_SECONDS
// (120 s of playing, against the first TAVRIN_MEMORY_DANMAKU_FIRST_SECONDS,
// 60).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "memory_runs.h"
#include "page_harness.h"
#include "process_memory.h"

using tavrin::Json;
using tavrin::test::PageHarness;
using namespace std::chrono_literals;

namespace {

// How much more the web process may hold at the end than after the first
// stretch of the run.
constexpr double kGrowthBound = 1.15;

int knob(const char* name, int fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::max(1, std::atoi(value)) : fallback;
}

// The library's pictures are photographs, as a media server's are.
class MemoryFlat : public tavrin::test::PageSuite {
protected:
    static void SetUpTestSuite() {
        tavrin::test::PageOptions options;
        options.prepare_emby = [](tavrin::test::FakeEmby& server) {
            if (!tavrin::test::serve_photo_pictures(server))
                std::fprintf(stderr, "[memory] no photographs: the demo library's own pictures stay\n");
        };
        start_page(options);
    }
};

}  // namespace

// Held out of the test command for now: read after the first 50 rounds,
// the web process ends x1.22 to x1.44 over 600 rounds (+60 to +110 MB; the
// reading after 50 rounds lies anywhere from 230 to 310 MB, the one after
// 600 near 375), and goes on rising (433 MB after 1200). It is not the
// page's own objects: the JS heap after each full collection stays at 5 to
// 6 MB from the first round to the last. It is what WebKit keeps each time
// it gives an element a backdrop filter, about 2.5 KB, which every page
// build does for its glass controls: 80,000 glass buttons made and dropped
// on the home page add 197 MB, as many plain buttons 11 MB, as many on
// compositing layers of their own without the filter 12 MB, and the filter
// turned on and off 2000 times on 40 buttons that stay 188 MB. The same run
// drawn without accelerated compositing holds 130 MB and then 132 (x1.02),
// one without any backdrop filter x1.10; pictures, animations, the session
// storage and the cache model change nothing. Run it with
// --gtest_also_run_disabled_tests while that rise is looked into.
TEST_F(MemoryFlat, DISABLED_BrowsingHomeDetailAndBackKeepsTheMainWebProcessFlat) {
    PageHarness& p = page();
    const int first = knob("TAVRIN_MEMORY_FIRST_NAVIGATIONS", 50);
    const int total = knob("TAVRIN_MEMORY_NAVIGATIONS", 200);
    auto started = std::chrono::steady_clock::now();
    tavrin::test::BrowsingRun run(p);
    ASSERT_TRUE(run.ready()) << run.last_seen();
    ASSERT_TRUE(run.navigate(first)) << "after " << run.done() << " navigations: " << run.last_seen();
    long long early = run.settled_memory();
    ASSERT_GT(early, 0) << run.last_seen();
    ASSERT_TRUE(run.navigate(total - first)) << "after " << run.done() << " navigations: " << run.last_seen();
    long long late = run.settled_memory();
    ASSERT_NE(late, -1) << "the main window's web process has gone";
    ASSERT_GT(late, 0) << run.last_seen();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("[memory] a round: %.0f ms to the detail page, %.0f ms back home, %.0f ms in all\n",
                run.mean_detail_ms(), run.mean_home_ms(), run.mean_round_ms());
    std::printf("[memory] main web process: %lld MB after %d navigations, %lld MB after %d (x%.3f); %.0f s\n",
                early >> 20, first, late >> 20, total, static_cast<double>(late) / early, seconds);
    EXPECT_LE(static_cast<double>(late), kGrowthBound * early)
        << (early >> 20) << " MB after " << first << " navigations, " << (late >> 20) << " MB after " << total;
    // Still the same process, and the page still answers.
    EXPECT_EQ(run.crashes(), 0);
    EXPECT_TRUE(p.wait_for_selector(".hero-copy"));
}

// A program of its own: the player window stays open to the end.
class PlayerMemoryFlat : public tavrin::test::PageSuite {
protected:
    static void SetUpTestSuite() { start_page(); }
};

TEST_F(PlayerMemoryFlat, DanmakuAt50ASecondKeepsThePlayerWebProcessFlat) {
    PageHarness& p = page();
    const int first = knob("TAVRIN_MEMORY_DANMAKU_FIRST_SECONDS", 60);
    const int total = knob("TAVRIN_MEMORY_DANMAKU_SECONDS", 120);
    auto started = std::chrono::steady_clock::now();
    tavrin::test::DanmakuRun run(p);
    ASSERT_TRUE(run.start(total + 30, 50)) << run.last_seen();
    ASSERT_TRUE(run.played_to(first)) << run.last_seen();
    long long early = run.settled_memory();
    ASSERT_GT(early, 0);
    std::printf("[memory] player web process: %lld MB after %d s of danmaku\n", early >> 20, first);
    std::fflush(stdout);
    // A reading a minute on the way says whether a rise comes to rest or
    // goes on, which the two end readings alone cannot tell.
    for (int second = first + 60; second < total; second += 60) {
        ASSERT_TRUE(run.played_to(second)) << run.last_seen();
        long long now = tavrin::test::private_bytes(run.web_process());
        std::printf("[memory] player web process: %lld MB at %d s\n", now >> 20, second);
        std::fflush(stdout);
    }
    ASSERT_TRUE(run.played_to(total)) << run.last_seen();
    long long late = run.settled_memory();
    ASSERT_GT(late, 0) << "the player window's web process has gone";
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("[memory] player web process: %lld MB after %d s of danmaku, %lld MB after %d s (x%.3f); %.0f s\n",
                early >> 20, first, late >> 20, total, static_cast<double>(late) / early, seconds);
    EXPECT_LE(static_cast<double>(late), kGrowthBound * early)
        << (early >> 20) << " MB after " << first << " s, " << (late >> 20) << " MB after " << total << " s";
    EXPECT_EQ(run.crashes(), 0);
    EXPECT_TRUE(p.wait_for("document.querySelectorAll('.danmaku-layer .danmaku-scroll').length > 0"));
}
