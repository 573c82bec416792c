// The danmaku engine in the real program's web view, under a scripted media
// clock (danmaku_engine_scenario.js): lanes never overlap, the pool keeps
// within its bound, pausing stops movement, hiding the layer keeps the
// animations (and taking it out of rendering still returns the elements),
// and after 10,000 comments nothing is left over and no element went into
// the layer twice.
#include "danmaku_scenario.h"

using tavrin::Json;
using tavrin::test::PageHarness;
using namespace std::chrono_literals;

namespace {

class DanmakuEngine : public tavrin::test::PageSuite {
protected:
    // The engine needs a page, not a server.
    static void SetUpTestSuite() {
        tavrin::test::PageOptions options;
        options.logged_in = false;
        options.library = false;
        start_page(options);
    }
};

}  // namespace

TEST_F(DanmakuEngine, InvariantsHoldInTheWebView) {
    PageHarness& p = page();
    ASSERT_TRUE(p.wait_for_selector(".app-shell"));
    Json state = tavrin::test::run_danmaku_scenario(p, "invariants", Json::object(), 240s);
    ASSERT_TRUE(state.contains("result")) << state.dump();
    const Json& r = state["result"];
    SCOPED_TRACE(r.dump(2));
    const int kPoolBound = r["poolBound"].get<int>();

    // Widths measured off screen are the laid-out ones.
    EXPECT_EQ(r["measure"]["offScreen"], true);
    EXPECT_LE(r["measure"]["worstDifferencePx"].get<double>(), 1.0);

    // A steady 30 comments a second, a seek back and one forward.
    const Json& steady = r["steady"];
    EXPECT_GE(steady["samples"].get<int>(), 60);
    EXPECT_GE(steady["peakLive"].get<int>(), 20);
    EXPECT_EQ(steady["overlaps"], 0);
    EXPECT_LE(steady["poolPeak"].get<int>(), kPoolBound);

    const Json& pause = r["pause"];
    EXPECT_GE(pause["comments"].get<int>(), 5);
    EXPECT_LT(pause["movedWhilePausedByAttributePx"].get<double>(), 0.5);
    EXPECT_LT(pause["movedWhilePausedByPlayerPx"].get<double>(), 0.5);
    EXPECT_GT(pause["movedAfterResumePx"].get<double>(), 10.0);

    const Json& hide = r["hide"];
    EXPECT_EQ(hide["visibility"], "hidden");
    EXPECT_EQ(hide["animationsHidden"], hide["animationsBefore"]);
    EXPECT_EQ(hide["liveHidden"], hide["liveBefore"]);

    const Json& leak = r["leak"];
    EXPECT_GE(leak["placed"].get<int>(), 500);
    EXPECT_LE(leak["poolPeak"].get<int>(), kPoolBound);
    EXPECT_EQ(leak["liveAfter"], 0);
    // What stays in the layer is the pool, hidden; each element went into
    // the layer once.
    EXPECT_EQ(leak["childrenAfter"], leak["poolAfter"]);
    EXPECT_EQ(leak["shownInDocument"], 0);
    EXPECT_EQ(leak["insertions"], leak["distinctElements"]);
    EXPECT_LE(leak["poolAfter"].get<int>(), kPoolBound);
    // The engine keeps no entry of a comment that is gone.
    EXPECT_EQ(leak["lanesHeld"], 0);

    EXPECT_EQ(r["destroyed"], (Json{{"children", 0}, {"pool", 0}}));
}
