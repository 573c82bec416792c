/*
 * Multiplies each limit by one process-wide atomic factor, so a change applies to limits read
 * later, and drops fractions of a millisecond.
 */
#include "core/time_limits.h"

#include <atomic>
#include <cstdint>

namespace tavrin {
namespace {

std::atomic<double> g_time_limit_scale{1.0};

}  // namespace

void scale_time_limits_for_testing(double factor) { g_time_limit_scale.store(factor); }

std::chrono::milliseconds scaled_time_limit(std::chrono::milliseconds limit) {
    return std::chrono::milliseconds(
        static_cast<int64_t>(static_cast<double>(limit.count()) * g_time_limit_scale.load()));
}

}  // namespace tavrin
