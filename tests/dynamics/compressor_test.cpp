#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "dynamics/compressor.h"
#include "test_support.h"

namespace {

// What the gain law gives for a held level h and ratio r.
double law(double th, double h, double r)
{
    return std::pow(10.0, 0.05 * (th + (h - th) / r)) / std::pow(10.0, 0.05 * h);
}

// Runs the processor over `x` (channel 1 empty for mono) in blocks cycling through `blocks`.
void process(Compressor& comp, std::vector<double> (&x)[2], double rate, double th, double ratio, double atk,
             double rel, const std::vector<size_t>& blocks)
{
    const int channels = x[1].empty() ? 1 : 2;
    const size_t longest = *std::max_element(blocks.begin(), blocks.end());
    ChannelBuffers buf;
    buf.allocate(longest, 2);
    size_t at = 0;
    for (size_t b = 0; at < x[0].size(); ++b) {
        const size_t n = std::min(blocks[b % blocks.size()], x[0].size() - at);
        for (int c = 0; c < channels; ++c)
            std::copy(x[c].begin() + at, x[c].begin() + at + n, buf.ch(c));
        comp.process(rate, buf, n, channels, th, ratio, atk, rel);
        for (int c = 0; c < channels; ++c)
            std::copy(buf.ch(c), buf.ch(c) + n, x[c].begin() + at);
        at += n;
    }
}

}  // namespace

TEST(CompGain, RatioRampsUpWhileAboveAndHoldsTheHighestLevel)
{
    Compressor comp(2, 0);
    const double th = -10.0;
    // attack step 0.5 up to ratio 3: R = 1.5, 2, 2.5, 3, 3
    const double want_r[] = {1.5, 2.0, 2.5, 3.0, 3.0};
    for (double r : want_r)
        EXPECT_NEAR(comp.gain(-4.0, th, 3.0, 0.5, 0.25), law(th, -4.0, r), 1e-14) << r;
    // a lower level above the threshold keeps H; a higher one raises it
    EXPECT_NEAR(comp.gain(-7.0, th, 3.0, 0.5, 0.25), law(th, -4.0, 3.0), 1e-14);
    EXPECT_NEAR(comp.gain(-1.0, th, 3.0, 0.5, 0.25), law(th, -1.0, 3.0), 1e-14);
    // below the threshold R sinks by the release step while H stays
    EXPECT_NEAR(comp.gain(-30.0, th, 3.0, 0.5, 0.25), law(th, -1.0, 2.75), 1e-14);
    EXPECT_NEAR(comp.gain(-HUGE_VAL, th, 3.0, 0.5, 0.25), law(th, -1.0, 2.5), 1e-14);
    // at R = 1 the gain is exactly 1 and H is forgotten
    for (int k = 0; k < 6; ++k)
        comp.gain(-30.0, th, 3.0, 0.5, 0.25);
    EXPECT_EQ(comp.gain(-30.0, th, 3.0, 0.5, 0.25), 1.0);
    EXPECT_NEAR(comp.gain(-8.0, th, 3.0, 0.5, 0.25), law(th, -8.0, 1.5), 1e-14);
    // a level equal to the threshold is not above it
    comp.reset();
    EXPECT_EQ(comp.gain(th, th, 3.0, 0.5, 0.25), 1.0);
}

TEST(CompGain, LimitsOfTheGain)
{
    Compressor comp(1, 0);
    // ratio 1: R never leaves 1, whatever the steps
    EXPECT_EQ(comp.gain(0.0, -40.0, 1.0, 1000.0, 1000.0), 1.0);
    EXPECT_EQ(comp.gain(-50.0, -40.0, 1.0, 1000.0, 1000.0), 1.0);
    // an attack of 0 reaches the full ratio at once; an endless level gives gain 0
    EXPECT_NEAR(comp.gain(-20.0, -40.0, 100.0, 1000.0, 1000.0), law(-40.0, -20.0, 100.0), 1e-14);
    EXPECT_EQ(comp.gain(HUGE_VAL, -40.0, 100.0, 1000.0, 1000.0), 0.0);
    // a release step of 1000 returns to 1 in one sample
    EXPECT_EQ(comp.gain(-90.0, -40.0, 100.0, 1000.0, 1000.0), 1.0);
}

TEST(CompStep, RampTimesAndTheInstantCases)
{
    EXPECT_DOUBLE_EQ(comp_step(44100.0, 4.0, 20.0), 3.0 / 882.0);
    EXPECT_EQ(comp_step(44100.0, 4.0, 0.0), 1000.0);
    // ratio 1 with a time of 0 must not give 0 / 0
    EXPECT_EQ(comp_step(44100.0, 1.0, 0.0), 1000.0);
    EXPECT_EQ(comp_step(44100.0, 1.0, 10.0), 0.0);
}

// The program's form (linear comparisons, cached gain) against the literal model, with state
// crossing blocks of odd sizes.
TEST(CompProcess, EqualsTheModelAcrossBlocks)
{
    struct Case {
        double ratio, th, atk, rel;
        int rms;
    };
    const Case cases[] = {
        {4.0, -12.0, 10.0, 50.0, 0},     // peak detection
        {8.0, -20.0, 2.0, 30.0, 100},    // a window that divides no block
        {1000.0, -6.0, 0.0, 0.0, 7},     // instant ratio both ways
        {2.5, -30.0, 100.0, 200.0, 441},
        {1.0, -40.0, 0.0, 0.0, 3},       // ratio 1 with release 0
    };
    const double rate = 44100.0;
    const std::vector<size_t> blocks = {1, 37, 256, 1000, 5};
    for (const Case& k : cases) {
        for (int channels : {1, 2}) {
            std::vector<double> x[2];
            tk::stepped_tone(x, {0.05, 0.9, 0.1, 0.5, 1.0, 0.0, 0.3}, 3000, 997.0, rate, 0.6);
            if (channels == 1)
                x[1].clear();
            std::vector<double> want[2] = {x[0], x[1]};
            tk::CompModel model(k.rms);
            model.run(want, rate, k.th, k.ratio, k.atk, k.rel);

            Compressor comp(channels, k.rms);
            process(comp, x, rate, k.th, k.ratio, k.atk, k.rel, blocks);
            for (int c = 0; c < channels; ++c)
                for (size_t j = 0; j < x[c].size(); ++j)
                    ASSERT_NEAR(x[c][j], want[c][j], 1e-12)
                        << "ratio " << k.ratio << " rms " << k.rms << " channels " << channels << " ch " << c
                        << " frame " << j;
        }
    }
}

TEST(CompProcess, QuietSignalsAndRatioOneAreUntouched)
{
    std::vector<double> x[2];
    tk::stepped_tone(x, {0.1, 0.2, 0.05}, 2000, 440.0, 48000.0, 1.0);
    const std::vector<double> orig[2] = {x[0], x[1]};
    Compressor comp(2, 64);
    // peak 0.2 stays below -12 dB (0.251)
    process(comp, x, 48000.0, -12.0, 20.0, 0.0, 0.0, {512});
    EXPECT_EQ(x[0], orig[0]);
    EXPECT_EQ(x[1], orig[1]);
    // far above the threshold but ratio 1, with attack and release 0
    process(comp, x, 48000.0, -60.0, 1.0, 0.0, 0.0, {512});
    EXPECT_EQ(x[0], orig[0]);
    EXPECT_EQ(x[1], orig[1]);
}

TEST(CompProcess, WindowZeroIsWindowOne)
{
    std::vector<double> a[2];
    tk::stepped_tone(a, {0.1, 0.9, 0.2}, 1500, 300.0, 44100.0, 0.8);
    std::vector<double> b[2] = {a[0], a[1]};
    Compressor zero(2, 0), one(2, 1);
    process(zero, a, 44100.0, -10.0, 6.0, 3.0, 40.0, {333});
    process(one, b, 44100.0, -10.0, 6.0, 3.0, 40.0, {333});
    EXPECT_EQ(a[0], b[0]);
    EXPECT_EQ(a[1], b[1]);
    EXPECT_NE(a[0][2000], 0.9 * std::sin(2 * 3.14159265358979323846 * 300.0 * 2000 / 44100.0));
}

// The running sum of the quiet left channel rounds below 0 once a loud sample and a tiny one
// that the sum had absorbed leave the window: the left level is 0 then, and the loud right
// channel keeps the gain where it was.
TEST(CompProcess, RunningSumBelowZeroCountsAsSilence)
{
    std::vector<double> x[2];
    x[0] = {1.0, std::ldexp(1.0, -27), 0.0, 0.0, 0.0, 0.0, 0.0};
    x[1].assign(x[0].size(), 0.5);
    Compressor comp(2, 4);
    process(comp, x, 44100.0, -20.0, 4.0, 0.0, 0.0, {64});
    const double g = x[1][4] / 0.5;
    EXPECT_LT(g, 1.0);
    for (size_t j = 4; j < x[1].size(); ++j)
        EXPECT_EQ(x[1][j], x[1][4]) << j;
}

TEST(CompProcess, ResetClearsTheState)
{
    Compressor comp(2, 10);
    std::vector<double> first[2];
    tk::stepped_tone(first, {0.9, 0.1}, 800, 500.0, 44100.0, 1.0);
    std::vector<double> again[2] = {first[0], first[1]};
    process(comp, first, 44100.0, -6.0, 10.0, 1.0, 50.0, {300});
    comp.reset();
    process(comp, again, 44100.0, -6.0, 10.0, 1.0, 50.0, {128});
    EXPECT_EQ(first[0], again[0]);
    EXPECT_EQ(first[1], again[1]);
}

// Two processors of one run (the compressor and the limiter) keep apart: blocks of one
// interleaved with blocks of the other give what each gives alone.
TEST(CompProcess, InstancesKeepSeparateState)
{
    std::vector<double> loud[2], quiet[2];
    tk::stepped_tone(loud, {0.9, 0.2, 1.0}, 700, 500.0, 44100.0, 1.0);
    tk::stepped_tone(quiet, {0.3, 0.05, 0.6}, 700, 300.0, 44100.0, 0.5);
    const std::vector<double> loud_in = loud[0], quiet_in = quiet[0];
    std::vector<double> loud_alone[2] = {loud[0], loud[1]}, quiet_alone[2] = {quiet[0], quiet[1]};
    {
        Compressor a(2, 16), b(2, 3);
        process(a, loud_alone, 44100.0, -12.0, 8.0, 2.0, 40.0, {256});
        process(b, quiet_alone, 44100.0, -20.0, 3.0, 0.0, 10.0, {256});
    }
    Compressor a(2, 16), b(2, 3);
    for (size_t at = 0; at < loud[0].size(); at += 256) {
        const size_t n = std::min<size_t>(256, loud[0].size() - at);
        std::vector<double> la[2], qb[2];
        for (int c = 0; c < 2; ++c) {
            la[c].assign(loud[c].begin() + at, loud[c].begin() + at + n);
            qb[c].assign(quiet[c].begin() + at, quiet[c].begin() + at + n);
        }
        process(a, la, 44100.0, -12.0, 8.0, 2.0, 40.0, {256});
        process(b, qb, 44100.0, -20.0, 3.0, 0.0, 10.0, {256});
        for (int c = 0; c < 2; ++c) {
            std::copy(la[c].begin(), la[c].end(), loud[c].begin() + at);
            std::copy(qb[c].begin(), qb[c].end(), quiet[c].begin() + at);
        }
    }
    EXPECT_EQ(loud[0], loud_alone[0]);
    EXPECT_EQ(loud[1], loud_alone[1]);
    EXPECT_EQ(quiet[0], quiet_alone[0]);
    EXPECT_EQ(quiet[1], quiet_alone[1]);
    // both processors did work on their signals
    EXPECT_NE(loud_alone[0], loud_in);
    EXPECT_NE(quiet_alone[0], quiet_in);
}
