#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "dynamics/meter.h"

TEST(PeakMeter, LargestMagnitudeAtAnyPositionAndLengthNaNsIgnored)
{
    // the meter reads several samples per step: the peak may sit in any lane or in the tail,
    // a NaN never becomes the peak, and the peak carries over from one call to the next
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(-0.5, 0.5);
    for (size_t count : {0u, 1u, 3u, 7u, 8u, 9u, 17u, 1000u}) {
        for (size_t at = 0; at < count; ++at) {
            std::vector<double> x(count);
            for (double& v : x)
                v = u(rng);
            x[at] = at % 2 ? -0.875 : 0.875;
            x[(at + 1) % count] = count > 1 ? nan : x[at];
            meter_reset();
            meter_peak_add(x.data(), count, 1);
            double peak[2];
            meter_get_peak(peak);
            ASSERT_EQ(peak[1], 0.875) << count << " " << at;
            EXPECT_EQ(peak[0], 0.0);
            const double later[] = {0.25, -0.9, 0.1};
            meter_peak_add(later, 3, 1);
            meter_get_peak(peak);
            ASSERT_EQ(peak[1], 0.9);
        }
    }
}
