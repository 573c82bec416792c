// The home page in the real program against a fake server of 20 libraries
// of 12 titles: the time from the home command's answer reaching the page
// to every library row painted with its posters, and the requests the page
// caused (each library should be asked for its titles once).
//
// Timing is taken inside the page, frame by frame: the answer has landed in
// the first frame where the home page stops loading (or its rows are
// replaced by the fresh, mostly empty ones), and the rows are painted in
// the first frame where all 20 hold posters. Each run starts from the
// refresh button, which reloads the home page from scratch.
#include <algorithm>
#include <cstdio>
#include <map>
#include <string>

#include "page_bench.h"
#include "page_harness.h"

namespace tavrin::bench {
namespace {

constexpr int kLibraries = 20;
constexpr int kTitles = 12;
constexpr int kRuns = 5;

void fill_library(test::FakeEmby& server) {
    using namespace test::emby_items;
    std::vector<Json> views;
    for (int v = 0; v < kLibraries; ++v)
        views.push_back(view("lib-" + std::to_string(v), "Library " + std::to_string(v)));
    server.set_views(views);
    for (int v = 0; v < kLibraries; ++v)
        for (int t = 0; t < kTitles; ++t)
            server.add_item(movie("m-" + std::to_string(v) + "-" + std::to_string(t), "Title " + std::to_string(t),
                                  2000 + t, {{"ParentId", "lib-" + std::to_string(v)}}));
}

// Installs the watchers and presses refresh; the promise resolves with the
// two page times (ms since the press) or an error text.
const char* kMeasure = R"JS(
const rows = arguments[0];
const loading = () => document.querySelector('.loading-home, .continue-rail .skeleton-card');
const start = performance.now();
let seenLoading = false;
let answered = null;
return await new Promise((resolve) => {
  const limit = start + 20000;
  const frame = () => {
    const now = performance.now();
    const shown = [...document.querySelectorAll('.zone-three .library-row')];
    const filled = shown.filter((row) => row.querySelector('.poster-card')).length;
    if (loading()) seenLoading = true;
    // The answer has landed once loading ends, or once the fresh rows
    // (only the first few come filled) replace the old ones.
    if (answered === null && ((seenLoading && !loading()) || (shown.length && filled < shown.length))) answered = now;
    if (answered !== null && shown.length === rows && filled === rows) {
      resolve({ answer: answered - start, painted: now - answered });
    } else if (now > limit) {
      resolve({ error: 'rows not painted', rows: shown.length, filled, answered });
    } else requestAnimationFrame(frame);
  };
  document.querySelector('.refresh-button').click();
  requestAnimationFrame(frame);
});
)JS";

}  // namespace

std::vector<BenchRow> home_rows() {
    test::PageOptions options;
    options.library = false;
    std::string skip, error;
    // The library is filled before the page asks for it: start_page fills
    // nothing with library = false, and the first home load may see an
    // empty server; every measured run starts from the refresh button.
    auto page = test::PageHarness::start(options, &skip, &error);
    if (!page) {
        std::fprintf(stderr, "home: %s\n", (skip.empty() ? error : skip).c_str());
        return {};
    }
    fill_library(page->emby());
    if (!page->wait_for_selector(".refresh-button")) return {};

    std::vector<double> painted;
    size_t requests = 0;
    int asked_more_than_once = 0;
    for (int run = 0; run < kRuns; ++run) {
        page->emby().clear_requests();
        Json result = page->run_async(kMeasure, Json::array({kLibraries}));
        if (!result.contains("painted")) {
            std::fprintf(stderr, "home: %s\n", result.dump().c_str());
            return {};
        }
        painted.push_back(result["painted"].get<double>());
        // Late row fills of this run have ended once every row is painted.
        std::map<std::string, int> asked;
        for (const auto& request : page->emby().requests()) {
            auto parent = request.param("ParentId");
            if (parent) ++asked[*parent];
        }
        requests = page->emby().requests().size();
        asked_more_than_once = static_cast<int>(std::count_if(asked.begin(), asked.end(),
                                                              [](const auto& entry) { return entry.second > 1; })) +
                               (kLibraries - static_cast<int>(asked.size()));
    }
    std::sort(painted.begin(), painted.end());
    return {
        {"home answer to all rows painted", painted[painted.size() / 2], "ms", std::nullopt,
         "median of 5 refreshes, 20 libraries x 12 titles"},
        {"media-server requests per load", static_cast<double>(requests), "x", std::nullopt, "last refresh, all paths"},
        {"libraries not asked exactly once", static_cast<double>(asked_more_than_once), "x", 0.0,
         "ParentId listings per library"},
    };
}

}  // namespace tavrin::bench
