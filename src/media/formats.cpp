#include "media/formats.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace tavrin {

std::string format_integer(int64_t value) { return std::to_string(value); }

std::string format_fixed(double value, int decimals) {
    if (decimals < 0) decimals = 0;
    if (!std::isfinite(value)) return std::isnan(value) ? "NaN" : (value < 0 ? "-inf" : "inf");
    // std::to_chars with a precision is exact and correctly rounded (round
    // half to even on exact ties), independent of the locale and of the C
    // library's printf. The largest double needs 309 integer digits.
    char buffer[400 + 64];
    int precision = decimals > 60 ? 60 : decimals;
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, precision);
    if (result.ec != std::errc()) return std::string();
    return std::string(buffer, result.ptr);
}

std::string format_mbps(int64_t bits_per_second) {
    return format_fixed(static_cast<double>(bits_per_second) / 1000000.0, 1) + " Mbps";
}

std::string format_kbps(int64_t bits_per_second) {
    return format_fixed(static_cast<double>(bits_per_second) / 1000.0, 0) + " kbps";
}

std::string format_fps(double frames_per_second) { return format_fixed(frames_per_second, 2) + " fps"; }

std::string format_file_size(int64_t bytes) {
    static const char* const units[] = {"B", "KB", "MB", "GB", "TB"};
    double v = static_cast<double>(bytes);
    int unit = 0;
    if (bytes >= 1024) {
        v /= 1024.0;
        unit = 1;
        for (int step = 0; step < 3 && v >= 1024.0; ++step) {
            v /= 1024.0;
            ++unit;
        }
    }
    return format_fixed(v, 1) + " " + units[unit];
}

}  // namespace tavrin
