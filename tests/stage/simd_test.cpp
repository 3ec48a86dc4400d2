#include <gtest/gtest.h>

#include "test_support.h"

#include <cmath>
#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "stage/channel_buffers.h"
#include "stage/channel_buffers_kernels.h"
#include "stage/simd.h"

using tk::noise;

namespace {

constexpr SimdPath kPaths[] = {SimdPath::plain, SimdPath::sse2, SimdPath::avx2, SimdPath::avx512};

// A table that records which instruction sets' functions built it.
struct Marks {
    int by[kSimdPaths + 1];
    int count;
};
Marks mark(Marks below, int path)
{
    below.by[below.count++] = path;
    return below;
}
Marks mark_sse2(Marks below) { return mark(below, 1); }
Marks mark_avx512(Marks below) { return mark(below, 3); }

}  // namespace

TEST(Simd, BestPathIsTheWidestThatRuns)
{
    EXPECT_TRUE(simd_path_available(SimdPath::plain));
    const SimdPath best = simd_best_path();
    EXPECT_TRUE(simd_path_available(best));
    for (SimdPath p : kPaths)
        if (static_cast<int>(p) > static_cast<int>(best)) {
            EXPECT_FALSE(simd_path_available(p)) << static_cast<int>(p);
        }
#if defined(__x86_64__)
    EXPECT_NE(best, SimdPath::plain);
#endif
}

// Each path's table comes from the path below through the set's own function, which is called
// only when the processor runs that set; a set without a function takes the table below.
TEST(Simd, TablesBuildOnThePathBelowAndCallOnlyWhatRuns)
{
    const SimdTables<Marks> t = simd_tables<Marks>(Marks{{0}, 1}, mark_sse2, nullptr, mark_avx512);
    EXPECT_EQ(simd_table(t, SimdPath::plain).count, 1);
    const int sse2 = simd_path_available(SimdPath::sse2) ? 1 : 0;
    const int avx512 = simd_path_available(SimdPath::avx512) ? 1 : 0;
    EXPECT_EQ(simd_table(t, SimdPath::sse2).count, 1 + sse2);
    EXPECT_EQ(simd_table(t, SimdPath::avx2).count, 1 + sse2);  // no avx2 function: as sse2
    EXPECT_EQ(simd_table(t, SimdPath::avx512).count, 1 + sse2 + avx512);
    if (sse2 && avx512) {
        EXPECT_EQ(simd_table(t, SimdPath::avx512).by[1], 1);
        EXPECT_EQ(simd_table(t, SimdPath::avx512).by[2], 3);
    }
}

// Scaling, division and the peak give the same bits on every path the processor runs.
TEST(Simd, ChannelKernelsAgreeOnEveryPath)
{
    const SimdTables<ChannelKernels> t = simd_tables(channel_kernels_plain(), channel_kernels_sse2,
                                                     channel_kernels_avx2, channel_kernels_avx512);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (size_t n : {0u, 1u, 7u, 8u, 9u, 33u, 1000u}) {
        std::vector<double> x = noise(n + 1, 5 + static_cast<unsigned>(n));
        for (double& v : x)
            v *= 40000.0;
        if (n > 3) {
            x[2] = nan;
            x[3] = -0.0;
        }
        const ChannelKernels& plain = simd_table(t, SimdPath::plain);
        std::vector<double> scaled = x, divided = x;
        plain.scale(scaled.data(), n, 1.0 / 3.0);
        plain.divide(divided.data(), n, 8388607.0);
        double want_peak = 0.0;
        for (size_t i = 0; i < n; ++i)
            if (std::fabs(x[i]) > want_peak)
                want_peak = std::fabs(x[i]);
        EXPECT_EQ(plain.peak(x.data(), n, 0.5), std::max(want_peak, 0.5)) << n;
        for (SimdPath p : kPaths) {
            if (!simd_path_available(p))
                continue;
            const ChannelKernels& k = simd_table(t, p);
            std::vector<double> s = x, d = x;
            k.scale(s.data(), n, 1.0 / 3.0);
            k.divide(d.data(), n, 8388607.0);
            for (size_t i = 0; i <= n; ++i) {
                ASSERT_EQ(std::memcmp(&s[i], &scaled[i], 8), 0) << static_cast<int>(p) << " n " << n << " i " << i;
                ASSERT_EQ(std::memcmp(&d[i], &divided[i], 8), 0) << static_cast<int>(p) << " n " << n << " i " << i;
            }
            EXPECT_EQ(k.peak(x.data(), n, 0.5), plain.peak(x.data(), n, 0.5)) << static_cast<int>(p) << " n " << n;
            EXPECT_EQ(k.peak(x.data(), n, 1e9), 1e9) << "a larger start stays";
        }
    }
    // the chosen kernels behind the public functions
    ChannelBuffers buf;
    buf.allocate(3, 2);
    buf.ch(0)[0] = -2.0;
    buf.ch(0)[1] = nan;
    buf.ch(0)[2] = 1.5;
    EXPECT_EQ(magnitude_peak(buf.ch(0), 3, 0.0), 2.0);
    divide_channels(buf, 1, 3, 2.0);
    EXPECT_EQ(buf.ch(0)[0], -1.0);
    scale_channels(buf, 1, 3, 4.0);
    EXPECT_EQ(buf.ch(0)[2], 3.0);
}
