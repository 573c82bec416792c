#pragma once

// Number formats of the media records. Fixed-point texts are the exact
// decimal expansion of the double rounded to n digits, to nearest with ties to even ("1.25" with one decimal
// gives "1.2", "128.5" with none gives "128"), no exponent, no separators.

#include <cstdint>
#include <string>

namespace tavrin {

// Plain decimal with a leading "-" when negative.
std::string format_integer(int64_t value);
// Fixed-point with `decimals` digits after the point; no point when 0.
std::string format_fixed(double value, int decimals);

// "{:.1} Mbps" of bits / 1,000,000 (12,345,678 gives "12.3 Mbps").
std::string format_mbps(int64_t bits_per_second);
// "{:.0} kbps" of bits / 1,000 (640,000 gives "640 kbps").
std::string format_kbps(int64_t bits_per_second);
// "{:.2} fps" (23.976023 gives "23.98 fps").
std::string format_fps(double frames_per_second);
// One decimal, a blank and B, KB, MB, GB or TB in steps of 1024, the unit
// chosen before rounding (1,048,575 gives "1024.0 KB", -5 gives "-5.0 B").
std::string format_file_size(int64_t bytes);

}  // namespace tavrin
