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

// Held out of the test command for now. Every round builds the detail page
// anew, whose glass controls WebKit gives a backdrop filter and keeps about
// 2.5 KB for each time it does; the home page stays built and gives its own
// once. With the web processes' big blocks mapped alone the process holds
// some 180-240 MB throughout, but a reading swings by 15-20 MB with what
// WebKit's caches hold at that moment: over 200 rounds it ends x1.02 to
// x1.19 against the first 50, over 600 x1.02 to x1.30, too near the bound
// for a test that must not fail on a busy machine. Run it with
// --gtest_also_run_disabled_tests.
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
