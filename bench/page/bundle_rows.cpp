/*
 * Adds up the sizes of the scripts and style sheets embedded in the program and returns them as
 * bench rows, served and stored size for each kind. A single pass over the asset table sorts
 * entries by path ending and ignores other assets. Both sizes are read from the table, so no page
 * is started.
 */
#include <string_view>

#include "context/assets.h"
#include "page_bench.h"

namespace tavrin::bench {
namespace {

// The embedded-asset budget of the page script and the style sheet after
// brotli, and the served sizes they were set against.
constexpr double kJsBudget = 102219;
constexpr double kCssBudget = 18898;
constexpr const char* kJsServedReference = "reference build: 383,482 B served";
constexpr const char* kCssServedReference = "reference build: 113,464 B served";

// The length test must come first: with a shorter text the subtraction would wrap around and
// substr would throw.
bool ends_with(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

}  // namespace

std::vector<BenchRow> bundle_rows() {
    size_t js_raw = 0, js_stored = 0, css_raw = 0, css_stored = 0;
    for (const auto& entry : context::embedded_assets()) {
        if (ends_with(entry.path, ".js")) {
            js_raw += entry.original_size;
            js_stored += entry.size;
        } else if (ends_with(entry.path, ".css")) {
            css_raw += entry.original_size;
            css_stored += entry.size;
        }
    }
    return {
        {"page script, served", static_cast<double>(js_raw), "B", std::nullopt, kJsServedReference},
        {"page script, brotli", static_cast<double>(js_stored), "B", kJsBudget, "as embedded (quality 11)", kJsBudget},
        {"style sheet, served", static_cast<double>(css_raw), "B", std::nullopt, kCssServedReference},
        {"style sheet, brotli", static_cast<double>(css_stored), "B", kCssBudget, "as embedded (quality 11)",
         kCssBudget},
    };
}

}  // namespace tavrin::bench
