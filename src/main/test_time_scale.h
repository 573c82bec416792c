#pragma once

// Test builds and tools only: tests that hold a server's reply for minutes,
// or that want a stalled server given up on in moments, multiply the
// program's time limits by TAVRIN_TEST_TIME_SCALE (a positive number).

#include <cstdio>
#include <cstdlib>

#include "core/time_limits.h"
#include "platform/environment.h"

namespace tavrin {

inline void scale_time_limits_from_environment() {
    auto text = platform::env("TAVRIN_TEST_TIME_SCALE");
    if (!text || text->empty()) return;
    char* end = nullptr;
    double factor = std::strtod(text->c_str(), &end);
    if (!end || *end != '\0' || !(factor > 0)) {
        std::fprintf(stderr, "tavrin: TAVRIN_TEST_TIME_SCALE is not a positive number: %s\n", text->c_str());
        return;
    }
    scale_time_limits_for_testing(factor);
}

}  // namespace tavrin
