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
    Meter meter(2);
    for (size_t count : {0u, 1u, 3u, 7u, 8u, 9u, 17u, 1000u}) {
        for (size_t at = 0; at < count; ++at) {
            std::vector<double> x(count);
            for (double& v : x)
                v = u(rng);
            x[at] = at % 2 ? -0.875 : 0.875;
            x[(at + 1) % count] = count > 1 ? nan : x[at];
            meter.reset();
            meter.add_peak(x.data(), count, 1);
            ASSERT_EQ(meter.peak(1), 0.875) << count << " " << at;
            EXPECT_EQ(meter.peak(0), 0.0);
            const double later[] = {0.25, -0.9, 0.1};
            meter.add_peak(later, 3, 1);
            ASSERT_EQ(meter.peak(1), 0.9);
        }
    }
}

TEST(Meter, SumsAndPeaksPerChannelUntilReset)
{
    Meter m(2);
    const std::vector<double> l = {0.5, -0.75, 0.25}, r = {-0.125};
    for (auto add : {&Meter::add_peak, &Meter::add_abs, &Meter::add_sq}) {
        (m.*add)(l.data(), l.size(), 0);
        (m.*add)(r.data(), r.size(), 1);
    }
    m.add_abs(std::vector<double>{-0.25}.data(), 1, 0);
    EXPECT_EQ(m.peak(0), 0.75);
    EXPECT_EQ(m.peak(1), 0.125);
    EXPECT_EQ(m.abs_sum(0), 1.75);
    EXPECT_EQ(m.abs_sum(1), 0.125);
    EXPECT_EQ(m.sq_sum(0), 0.25 + 0.5625 + 0.0625);
    EXPECT_EQ(m.sq_sum(1), 0.015625);
    // a second meter keeps its own values
    Meter other(2);
    EXPECT_EQ(other.peak(0), 0.0);
    m.reset();
    for (auto get : {&Meter::peak, &Meter::abs_sum, &Meter::sq_sum}) {
        EXPECT_EQ((m.*get)(0), 0.0);
        EXPECT_EQ((m.*get)(1), 0.0);
    }
}

TEST(Meter, AMonoMeterReadsZeroForTheSecondChannel)
{
    Meter m(1);
    const double x[] = {0.5, -0.25};
    m.add_peak(x, 2, 0);
    m.add_sq(x, 2, 0);
    EXPECT_EQ(m.peak(0), 0.5);
    EXPECT_EQ(m.peak(1), 0.0);
    EXPECT_EQ(m.sq_sum(1), 0.0);
}
