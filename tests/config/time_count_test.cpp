// Times to counts of frames or bytes.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "config/time_count.h"

TEST(TimeToCount, WholeNumbersSurviveBinaryFractionsAndTheRestTruncates)
{
    struct Case {
        double per_second, seconds;
        uint64_t want;
    } cases[] = {
        {44100, 0.7, 30870},           // 30869.999999999996 in binary
        {176400, 0.7, 123480},         // 123479.99999999999
        {44100, 4.35, 191835},         // 191834.99999999997
        {44100, 1.1, 48510},           // 48510.00000000001
        {44100, 0.5, 22050},
        {44100, 0.99999, 44099},       // 44099.559: truncated
        {44100, 1.0 - 1e-8, 44099},    // 1e-8 (relative) below a whole number is too far
        {1000, 0.0004, 0},
        {44100, 0.0, 0},
        {44100, -1.0, 0},
        {44100, std::nan(""), 0},
        {44100, 1e300, std::numeric_limits<uint64_t>::max()},
        {1, 9007199254740993.0, 9007199254740992},  // already whole
    };
    for (const auto& k : cases)
        EXPECT_EQ(time_to_count(k.per_second, k.seconds), k.want) << k.per_second << " x " << k.seconds;
}

TEST(TimeToCount, MillisecondsAtEveryCommonRate)
{
    // the exact floor of rate x ms / 1000 (22050 Hz has fractions of a sample)
    for (double rate : {8000.0, 22050.0, 44100.0, 48000.0, 96000.0})
        for (int ms = 0; ms <= 20000; ++ms)
            ASSERT_EQ(time_to_count(rate, ms * 0.001), static_cast<uint64_t>(rate) * ms / 1000u) << rate << " " << ms;
}
