#include "dynamics/dither.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <string>
#include <vector>

#include "dither_model.h"
#include "io/sample_codec.h"

namespace {

// Runs a mono shaper over `n` samples of the constant `x` from a fresh state.
std::vector<double> dither_constant(double x, size_t n, double amp, uint32_t seed)
{
    DitherShaper shaper(1, 0);
    shaper.seed(seed);
    std::vector<double> y(n, x);
    shaper.process(y.data(), n, 0, amp);
    return y;
}

}  // namespace

TEST(Dither, GeneratorIsTheStandardMersenneTwister)
{
    // the check value of the C++ standard: the 10000th output from seed 5489
    DitherShaper seeded(1, 0), unseeded(1, 0);
    seeded.seed(5489);
    uint32_t v = 0, w = 0;
    for (int i = 0; i < 10000; ++i) {
        v = seeded.next();
        w = unseeded.next();
    }
    EXPECT_EQ(v, 4123659995u);
    EXPECT_EQ(w, v);
}

TEST(Dither, FollowsTheModelAcrossBlocksChannelsAndPasses)
{
    // stereo blocks of 300 frames: channel 0 of a block draws before channel 1, whether the
    // channels run one after the other or side by side (with or without the room for channel 0's
    // numbers); a second pass after the reset and the same seed repeats the first one exactly
    const uint32_t seed = 20240611;
    const double constant[2] = {-3.0, 1000.25};
    const size_t frames = 1000, block = 300;
    enum Way { kOneByOne, kPair, kPairWithoutRoom };
    for (Way way : {kOneByOne, kPair, kPairWithoutRoom})
        for (double amp : {0.5, 2.0}) {
            SCOPED_TRACE("way " + std::to_string(way) + ", amp " + std::to_string(amp));
            DitherShaper shaper(2, way == kPair ? block : 0);
            for (int pass = 0; pass < 2; ++pass) {
                tk::DitherModel model(seed);
                shaper.reset();
                shaper.seed(seed);
                std::vector<double> buf[2];
                for (size_t start = 0; start < frames; start += block) {
                    const size_t n = std::min(block, frames - start);
                    for (int ch = 0; ch < 2; ++ch)
                        buf[ch].assign(n, constant[ch]);
                    if (way == kOneByOne) {
                        shaper.process(buf[0].data(), n, 0, amp);
                        shaper.process(buf[1].data(), n, 1, amp);
                    } else {
                        shaper.process_pair(buf[0].data(), buf[1].data(), n, amp);
                    }
                    for (int ch = 0; ch < 2; ++ch)
                        for (size_t i = 0; i < n; ++i) {
                            const double want = model.step(constant[ch], ch, amp);
                            ASSERT_NEAR(buf[ch][i], want, 1e-9) << "pass " << pass << " ch " << ch << " frame "
                                                                << start + i;
                            ASSERT_EQ(round_half_up(buf[ch][i]), std::floor(want + 0.5));
                        }
                }
            }
        }
}

TEST(Dither, SilenceGetsTriangularDitherAndShapedRoundingNoise)
{
    // Written samples of digital silence: the dither (white, amp^2 / 6) plus the rounding error
    // (white, 1/12) shaped by 1 + sum c_j z^-(j+1). Welch estimate, Hann window, half overlap.
    const double amp = 1.0, rate = 44100.0;
    const size_t n = size_t(1) << 20, seg = 4096;
    std::vector<double> q = dither_constant(0.0, n, amp, 77);
    double mean = 0.0;
    for (double& v : q) {
        v = round_half_up(v);
        mean += v;
    }
    mean /= static_cast<double>(n);
    EXPECT_LT(std::fabs(mean), 0.005);

    const double pi = std::acos(-1.0);
    std::vector<double> w(seg);
    double wsum = 0.0;
    for (size_t i = 0; i < seg; ++i) {
        w[i] = 0.5 - 0.5 * std::cos(2.0 * pi * static_cast<double>(i) / static_cast<double>(seg));
        wsum += w[i] * w[i];
    }
    for (double f : {30.0, 100.0, 500.0, 1000.0, 2000.0, 3000.0, 4000.0, 6000.0, 8000.0, 11000.0, 14000.0, 17000.0,
                     19000.0, 21000.0}) {
        const size_t bin = static_cast<size_t>(std::lround(f / rate * static_cast<double>(seg)));
        const double omega = 2.0 * pi * static_cast<double>(bin) / static_cast<double>(seg);
        std::vector<std::complex<double>> tw(seg);
        for (size_t i = 0; i < seg; ++i)
            tw[i] = w[i] * std::polar(1.0, -omega * static_cast<double>(i));
        double power = 0.0;
        int count = 0;
        for (size_t start = 0; start + seg <= n; start += seg / 2, ++count) {
            std::complex<double> acc = 0.0;
            for (size_t i = 0; i < seg; ++i)
                acc += tw[i] * q[start + i];
            power += std::norm(acc) / wsum;
        }
        power /= count;
        std::complex<double> h = 1.0;
        for (int j = 0; j < 24; ++j)
            h += tk::kShaperCoef[j] * std::polar(1.0, -omega * (j + 1));
        const double want = amp * amp / 6.0 + std::norm(h) / 12.0;
        EXPECT_NEAR(10.0 * std::log10(power / want), 0.0, 1.0) << "at " << f << " Hz";
    }
}

TEST(Dither, LargeAmplitudeHasATriangularDistribution)
{
    // standard deviation amp / sqrt(6), excess kurtosis -0.6; the shaped rounding noise adds a
    // variance of about 5, which these bounds absorb
    const double amp = 300.0;
    std::vector<double> q = dither_constant(0.25, size_t(1) << 18, amp, 4242);
    double m1 = 0.0;
    for (double& v : q) {
        v = round_half_up(v) - 0.25;
        m1 += v;
    }
    m1 /= static_cast<double>(q.size());
    double m2 = 0.0, m4 = 0.0, peak = 0.0;
    for (double v : q) {
        const double c = v - m1;
        m2 += c * c;
        m4 += c * c * c * c;
        peak = std::max(peak, std::fabs(v));
    }
    m2 /= static_cast<double>(q.size());
    m4 /= static_cast<double>(q.size());
    EXPECT_NEAR(std::sqrt(m2) / (amp / std::sqrt(6.0)), 1.0, 0.01);
    EXPECT_NEAR(m4 / (m2 * m2) - 3.0, -0.6, 0.03);
    EXPECT_LT(peak, amp + 16.0);
    EXPECT_LT(std::fabs(m1), 1.0);
}

TEST(Dither, SteadyWholeValuesWithTinyDitherAreWrittenUnchanged)
{
    // a steady integer level with almost no dither needs no correction; a shaper that fed the
    // error back with the wrong sign, or a half step that truncated toward zero, moved them
    for (double x : {-2.0, 2.0, -1.0, 1.0, 0.0, -32767.0, 127.0}) {
        std::vector<double> y = dither_constant(x, 4096, 1e-9, 99);
        for (size_t i = 0; i < y.size(); ++i)
            ASSERT_EQ(round_half_up(y[i]), x) << "x = " << x << ", sample " << i;
    }
}

TEST(Dither, NonFiniteSamplesAndHugeAmplitudesLeaveTheHistoryUsable)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case { double x; double amp; } cases[] = {
        {nan, 0.5}, {inf, 0.5}, {-inf, 0.5}, {1e308, 0.5}, {0.0, 1e300}, {-1e308, 1e300}, {0.0, inf},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE("x = " + std::to_string(k.x) + ", amp = " + std::to_string(k.amp));
        DitherShaper shaper(1, 0);
        shaper.seed(1);
        std::vector<double> y(300, k.x);
        shaper.process(y.data(), y.size(), 0, k.amp);
        for (double v : y)
            ASSERT_FALSE(std::isnan(v));
        // the following silence gets ordinary dither again
        std::vector<double> z(300, 0.0);
        shaper.process(z.data(), z.size(), 0, 0.5);
        for (double v : z)
            ASSERT_LT(std::fabs(v), 16.0);
    }
}

TEST(Dither, APairOfNumbersMayStraddleTheGeneratorsRefill)
{
    // after an odd count of single numbers, each sample's pair starts on an odd word, and one
    // pair of every refill takes the block's last number and the next block's first
    for (size_t singles : {1u, 623u}) {
        SCOPED_TRACE("singles " + std::to_string(singles));
        const uint32_t seed = 77;
        DitherShaper shaper(1, 0);
        shaper.seed(seed);
        tk::DitherModel model(seed);
        for (size_t i = 0; i < singles; ++i)
            ASSERT_EQ(shaper.next(), static_cast<uint32_t>(model.mt()));
        std::vector<double> y(1500, 2.0);
        shaper.process(y.data(), y.size(), 0, 1.0);
        for (size_t i = 0; i < y.size(); ++i)
            ASSERT_NEAR(y[i], model.step(2.0, 0, 1.0), 1e-9) << "sample " << i;
    }
}
