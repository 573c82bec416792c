#pragma once

// The program's fixed time limits (HTTP connect and stall, the home views
// and rows, the categories, ...) all read through scaled_time_limit, so a
// test shortens every one of them with a single call and never waits one
// out in real time.

#include <chrono>

namespace tavrin {

// Tests only: every fixed time limit read after this call is the default
// times factor (1 in the program).
void scale_time_limits_for_testing(double factor);

// limit times the factor set for tests (limit itself in the program).
std::chrono::milliseconds scaled_time_limit(std::chrono::milliseconds limit);

}  // namespace tavrin
