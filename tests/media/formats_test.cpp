// Number formats: fixed-point rounding (ties to even on the
// exact decimal expansion of the double) and the unit texts.

#include <cstdio>

#include <gtest/gtest.h>

#include "media/formats.h"

namespace tavrin {
namespace {

struct FixedCase {
    double value;
    int decimals;
    const char* text;
};

TEST(FormatFixed, RoundsTheExactExpansionTiesToEven) {
    const FixedCase cases[] = {
        {1.25, 1, "1.2"},  // exact tie, even neighbour below
        {1.75, 1, "1.8"},  // exact tie, even neighbour above
        {1.35, 1, "1.4"},  // 1.350000000000000088... is above the tie
        {1.15, 1, "1.1"},  // 1.149999999999999911... is below the tie
        {0.05, 1, "0.1"},  // 0.05000000000000000277...
        {0.25, 1, "0.2"},
        {0.35, 1, "0.3"},  // 0.34999999999999997779...
        {128.5, 0, "128"},
        {129.5, 0, "130"},
        {0.5, 0, "0"},
        {1.5, 0, "2"},
        {2.5, 0, "2"},
        {640.0, 0, "640"},
        {0.125, 2, "0.12"},
        {0.375, 2, "0.38"},
        {24.125, 2, "24.12"},
        {23.976023, 2, "23.98"},
        {29.97002997, 2, "29.97"},
        {24.0, 2, "24.00"},
        {0.0, 1, "0.0"},
        {-5.0, 1, "-5.0"},
        {-2.5, 0, "-2"},
        {1e22, 1, "10000000000000000000000.0"},
        {1024.0, 1, "1024.0"},
        {1023.95, 1, "1024.0"},  // 1023.950000000000045... rounds up past the unit boundary
        {1023.94, 1, "1023.9"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_fixed(c.value, c.decimals), c.text) << c.value << " with " << c.decimals;
        char printf_text[512];
        std::snprintf(printf_text, sizeof printf_text, "%.*f", c.decimals, c.value);
        EXPECT_EQ(format_fixed(c.value, c.decimals), printf_text) << "agrees with glibc printf";
    }
}

TEST(FormatFixed, NoExponentForLargeOrSmallValues) {
    EXPECT_EQ(format_fixed(1e-7, 2), "0.00");
    EXPECT_EQ(format_fixed(123456789012.0, 0), "123456789012");
}

struct IntCase {
    int64_t value;
    const char* text;
};

TEST(FormatMbps, OneDecimalOfMillions) {
    const IntCase cases[] = {
        {0, "0.0 Mbps"},         {1250000, "1.2 Mbps"},                         // exact tie 1.25
        {1350000, "1.4 Mbps"},                                                  // 1.35 is stored a little above the tie
        {1150000, "1.1 Mbps"},                                                  // 1.15 is stored a little below the tie
        {1750000, "1.8 Mbps"},                                                  // exact tie 1.75
        {12345678, "12.3 Mbps"}, {49999, "0.0 Mbps"},     {50000, "0.1 Mbps"},  // 0.05 is stored a little above the tie
        {150000, "0.1 Mbps"},                                                   // 0.15 is stored a little below the tie
        {250000, "0.2 Mbps"},                                                   // exact tie
        {80000000, "80.0 Mbps"}, {-1250000, "-1.2 Mbps"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_mbps(c.value), c.text) << c.value;
}

TEST(FormatKbps, NoDecimalsOfThousands) {
    const IntCase cases[] = {
        {640000, "640 kbps"}, {128500, "128 kbps"}, {129500, "130 kbps"}, {128499, "128 kbps"}, {128501, "129 kbps"},
        {320000, "320 kbps"}, {0, "0 kbps"},        {500, "0 kbps"},      {1500, "2 kbps"},     {499, "0 kbps"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_kbps(c.value), c.text) << c.value;
}

TEST(FormatFps, TwoDecimals) {
    EXPECT_EQ(format_fps(23.976023), "23.98 fps");
    EXPECT_EQ(format_fps(24.0), "24.00 fps");
    EXPECT_EQ(format_fps(25), "25.00 fps");
    EXPECT_EQ(format_fps(29.97), "29.97 fps");
    EXPECT_EQ(format_fps(59.94005994), "59.94 fps");
    EXPECT_EQ(format_fps(24.125), "24.12 fps");  // exact tie
    EXPECT_EQ(format_fps(24.375), "24.38 fps");  // exact tie
    EXPECT_EQ(format_fps(0.0), "0.00 fps");
}

TEST(FormatFileSize, UnitsInStepsOf1024ChosenBeforeRounding) {
    const IntCase cases[] = {
        {0, "0.0 B"},
        {512, "512.0 B"},
        {1023, "1023.0 B"},
        {1024, "1.0 KB"},
        {1280, "1.2 KB"},  // 1.25 exact tie
        {1536, "1.5 KB"},
        {1792, "1.8 KB"},  // 1.75 exact tie
        {1048575, "1024.0 KB"},
        {1048576, "1.0 MB"},
        {1073741823, "1024.0 MB"},
        {1073741824, "1.0 GB"},
        {5368709120, "5.0 GB"},
        {1099511627775, "1024.0 GB"},
        {1099511627776, "1.0 TB"},
        {1125899906842624, "1024.0 TB"},  // TB is the last unit
        {INT64_MAX, "8388608.0 TB"},
        {-5, "-5.0 B"},
        {-5000, "-5000.0 B"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_file_size(c.value), c.text) << c.value;
}

TEST(FormatInteger, PlainDecimal) {
    EXPECT_EQ(format_integer(0), "0");
    EXPECT_EQ(format_integer(-17), "-17");
    EXPECT_EQ(format_integer(INT64_MIN), "-9223372036854775808");
}

}  // namespace
}  // namespace tavrin
