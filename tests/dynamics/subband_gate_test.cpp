// The subband noise gate: window tables, the filter banks alone, the gate against a plain
// evaluation of its sums, and the gate's figures.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "dynamics/subband_gate.h"
#include "dynamics/subband_windows.h"
#include "filters/dot_product.h"
#include "subband_reference.h"
#include "test_support.h"

using tk::noise;
using tk::PlainGate;
using Signal = tk::Signal;

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr size_t kDelay = 512;  // through the stage, for every block partition


// Runs the stage over `x` in blocks of the given sizes (repeated until the input ends).
// With `gains`, the gains of channel 0 at the end.
Signal run_stage(const Signal& x, double threshold_db, const std::vector<size_t>& blocks, bool hold_open = false,
                 std::array<double, kSubbands>* gains = nullptr, WorkerPool* pool = nullptr)
{
    const int channels = static_cast<int>(x.size());
    const size_t n = x[0].size();
    const size_t largest = *std::max_element(blocks.begin(), blocks.end());
    SubbandGate gate(channels, threshold_db);
    gate.hold_open(hold_open);
    ChannelBuffers buf;
    buf.allocate(largest, channels);
    Signal y(channels, std::vector<double>(n));
    size_t at = 0;
    for (size_t b = 0; at < n; ++b) {
        const size_t len = std::min(blocks[b % blocks.size()], n - at);
        for (int ch = 0; ch < channels; ++ch)
            std::copy_n(x[ch].begin() + at, len, buf.ch(ch));
        gate.process(buf, len, channels, pool);
        for (int ch = 0; ch < channels; ++ch)
            std::copy_n(buf.ch(ch), len, y[ch].begin() + at);
        at += len;
    }
    if (gains)
        for (int k = 0; k < kSubbands; ++k)
            (*gains)[k] = gate.gain(0, k);
    return y;
}

Signal run_stage(const Signal& x, double threshold_db, size_t block = 4096, bool hold_open = false,
                 std::array<double, kSubbands>* gains = nullptr)
{
    return run_stage(x, threshold_db, std::vector<size_t>{block}, hold_open, gains);
}

// Random block sizes from 1 to 5461 frames, 5461 among them.
std::vector<size_t> random_blocks(unsigned seed)
{
    std::mt19937 gen(seed);
    std::uniform_int_distribution<size_t> len(1, 5461);
    std::vector<size_t> b = {5461, 1, 31, 33};
    for (int i = 0; i < 60; ++i)
        b.push_back(len(gen));
    return b;
}

std::vector<double> tone(size_t n, double f, double amp, double rate = 44100.0)
{
    std::vector<double> x(n);
    for (size_t i = 0; i < n; ++i)
        x[i] = amp * std::sin(2 * kPi * f * static_cast<double>(i) / rate);
    return x;
}

// Amplitude of the tone of frequency f in y[from .. from + len). For lengths that are multiples
// of 128 the band centres are orthogonal, so other centre tones do not leak into the measure.
double amplitude(const std::vector<double>& y, double f, size_t from, size_t len, double rate = 44100.0)
{
    double s = 0, c = 0;
    for (size_t i = from; i < from + len; ++i) {
        s += y[i] * std::sin(2 * kPi * f * static_cast<double>(i) / rate);
        c += y[i] * std::cos(2 * kPi * f * static_cast<double>(i) / rate);
    }
    return 2.0 * std::hypot(s, c) / static_cast<double>(len);
}

// Centre frequency of subband k at 44100 Hz.
double centre(int k)
{
    return (k + 0.5) * 44100.0 / 64.0;
}

double largest_difference(const Signal& a, const Signal& b)
{
    double d = 0;
    for (size_t ch = 0; ch < a.size(); ++ch)
        for (size_t i = 0; i < a[ch].size(); ++i)
            d = std::max(d, std::fabs(a[ch][i] - b[ch][i]));
    return d;
}

// Restores the plain dot-product path after each test.
class SubbandGateTest : public ::testing::Test {
protected:
    void TearDown() override { dot_set_path(DotPath::plain); }
};

}  // namespace

TEST(SubbandWindows, AreTheLowPassPrototypeWithTheSignsOfThePrintedTables)
{
    const double* c = kSubbandAnalysisWindow;
    const double* d = kSubbandSynthesisWindow;
    EXPECT_EQ(c[256], 0.035780907);
    EXPECT_EQ(d[256], 1.144989014);
    // the printed tables: D = 32 C up to the rounding of nine decimals
    for (int m = 0; m < 512; ++m)
        ASSERT_NEAR(d[m], 32 * c[m], 2e-8) << m;

    // C with the sign of every second block of 64 taken off is a symmetric low-pass:
    // gain 2 at 0 Hz, -3 dB at fs/128, below -100 dB in the stop band
    std::vector<double> h(512);
    for (int m = 0; m < 512; ++m)
        h[m] = (m / 64) % 2 ? -c[m] : c[m];
    for (int m = 1; m < 256; ++m)
        ASSERT_EQ(h[m], h[512 - m]) << m;
    auto gain = [&](double f) {  // f in units of the sample rate
        double re = 0, im = 0;
        for (int m = 0; m < 512; ++m) {
            re += h[m] * std::cos(2 * kPi * f * m);
            im += h[m] * std::sin(2 * kPi * f * m);
        }
        return std::hypot(re, im);
    };
    EXPECT_NEAR(gain(0.0), 2.0, 1e-4);
    EXPECT_NEAR(20 * std::log10(gain(1.0 / 128) / gain(0.0)), -3.01, 0.05);
    for (double f = 1.0 / 32; f <= 0.5; f += 1.0 / 4096)
        ASSERT_LT(20 * std::log10(gain(f) / gain(0.0)), -100.0) << f;
}

TEST_F(SubbandGateTest, BanksAloneTurnAnImpulseAt64IntoOneAt576)
{
    std::vector<double> x(2048, 0.0);
    x[64] = 1.0;
    for (DotPath path : {DotPath::plain, DotPath::sse2, DotPath::avx2}) {
        if (!dot_set_path(path))
            continue;
        const Signal y = run_stage({x}, 0.0, 100, true);
        // 480 samples in the banks, one granule waiting in the stage
        EXPECT_NEAR(y[0][576], 1.0, 1e-5);
        double residual = 0;
        for (size_t i = 0; i < y[0].size(); ++i)
            if (i != 576)
                residual = std::max(residual, std::fabs(y[0][i]));
        EXPECT_LT(residual, 1e-4);
        EXPECT_GT(residual, 0.0);  // near-perfect, not perfect, reconstruction
    }
}

TEST_F(SubbandGateTest, BanksAloneReconstructNoiseDelayedBy512)
{
    const std::vector<double> x = noise(20000, 7);
    const Signal y = run_stage({x}, 0.0, 1000, true);
    for (size_t i = 0; i < 32; ++i)  // the first granule waiting in the stage
        ASSERT_EQ(y[0][i], 0.0) << i;
    double err = 0;
    for (size_t i = 0; i < x.size(); ++i)
        err = std::max(err, std::fabs(y[0][i] - (i < kDelay ? 0.0 : x[i - kDelay])));
    EXPECT_LT(err, 2e-4);
}

TEST_F(SubbandGateTest, OutputDoesNotDependOnTheBlockSizes)
{
    // 5461 frames: a 24-bit stereo block of the default buffer; every split point and range end
    // gives other sizes
    const size_t n = 60000;
    Signal x = {noise(n, 11), tone(n, 3000, 0.2)};
    for (size_t i = 0; i < n; ++i)
        x[1][i] += 0.001 * x[0][i];
    for (bool hold : {true, false}) {
        const Signal whole = run_stage(x, -30.0, {n}, hold);
        for (unsigned seed : {1u, 2u}) {
            const Signal parts = run_stage(x, -30.0, random_blocks(seed), hold);
            ASSERT_EQ(parts, whole) << "hold " << hold << " seed " << seed;
        }
        const Signal small = run_stage(x, -30.0, {5461, 100, 7}, hold);
        ASSERT_EQ(small, whole) << "hold " << hold;
    }
}

TEST_F(SubbandGateTest, ChannelsOnThreadsGiveTheSameOutput)
{
    // blocks longer than the gate takes at a time, and short ones that keep to one thread; with
    // threads enough, each channel's granules are shared in runs (a block that starts inside a
    // granule shifts every run)
    const size_t n = 150000;
    Signal x = {noise(n, 12), tone(n, 5000, 0.3), noise(n, 13)};
    for (size_t i = 0; i < n; ++i)
        x[1][i] += 0.01 * x[0][(i * 7) % n];
    for (int channels : {1, 2, 3}) {
        const Signal in(x.begin(), x.begin() + channels);
        for (bool hold : {true, false}) {
            const Signal one = run_stage(in, -35.0, {n}, hold);
            for (int threads : {2, 3, 5, 8}) {
                WorkerPool pool(threads);
                for (const std::vector<size_t>& blocks :
                     {std::vector<size_t>{n}, std::vector<size_t>{65536}, std::vector<size_t>{40000, 31, 70001}}) {
                    ASSERT_EQ(run_stage(in, -35.0, blocks, hold, nullptr, &pool), one)
                        << channels << " channels, hold " << hold << ", " << threads << " threads, first block "
                        << blocks[0];
                }
            }
        }
    }
}

TEST_F(SubbandGateTest, EqualsThePlainEvaluationOfItsSums)
{
    // a loud and a quiet tone, noise that comes and goes, on two channels that differ
    const size_t n = 50000;
    const std::vector<double> r = noise(n, 5);
    Signal x = {tone(n, centre(3), 0.5), tone(n, centre(11), 0.002)};
    for (size_t i = 0; i < n; ++i) {
        const double burst = (i / 8000) % 2 ? 0.3 : 0.0005;
        x[0][i] += burst * r[i];
        x[1][i] += 0.2 * std::sin(2 * kPi * centre(3) * i / 44100.0 + 1.0) + burst * r[(i * 7) % n];
    }
    struct Case {
        int channels;
        double threshold_db;
        bool hold;
    };
    for (const Case c : {Case{2, -40.0, false}, Case{1, -40.0, false}, Case{2, -70.0, false}, Case{2, 0.0, true},
                         Case{1, -500.0, false}}) {
        const Signal in(x.begin(), x.begin() + c.channels);
        const Signal want = PlainGate(c.channels, c.threshold_db, c.hold).run(in);
        for (DotPath path : {DotPath::plain, DotPath::avx2}) {
            if (!dot_set_path(path))
                continue;
            const Signal got = run_stage(in, c.threshold_db, {997, 64, 5461}, c.hold);
            EXPECT_LT(largest_difference(got, want), 1e-12)
                << c.channels << " channels, " << c.threshold_db << " dB, hold " << c.hold;
        }
    }
}

TEST_F(SubbandGateTest, LoudBandPassesQuietBandIsCut)
{
    const size_t n = 44100;
    std::vector<double> x = tone(n, centre(4), 0.5);
    const std::vector<double> quiet = tone(n, centre(20), 0.0005);  // -66 dB
    for (size_t i = 0; i < n; ++i)
        x[i] += quiet[i];
    const Signal y = run_stage({x}, -40.0);
    // after some 1300 granules the open gain is within 1e-5 of 1
    const size_t from = 30000 + kDelay, len = 10240;
    const double loud_db = 20 * std::log10(amplitude(y[0], centre(4), from, len) / 0.5);
    EXPECT_NEAR(loud_db, 0.0, 0.01);
    // what is left at the quiet tone's frequency is the banks' residual error of the loud tone
    EXPECT_LT(20 * std::log10(amplitude(y[0], centre(20), from, len) / 0.0005), -45.0);
}

TEST_F(SubbandGateTest, BandLoudOnOneChannelOnlyIsCutOnBoth)
{
    const size_t n = 30000;
    const Signal x = {tone(n, centre(6), 0.5), tone(n, centre(6), 1e-4)};
    const Signal y = run_stage(x, -40.0);
    EXPECT_LT(amplitude(y[0], centre(6), 20000, 8192), 1e-8);
    EXPECT_LT(amplitude(y[1], centre(6), 20000, 8192), 1e-12);
    // alone, the left channel passes
    const Signal alone = run_stage({x[0]}, -40.0);
    EXPECT_NEAR(amplitude(alone[0], centre(6), 20000, 8192), 0.5, 1e-3);
}

TEST_F(SubbandGateTest, GainsOpenAndCloseByTheirFixedSteps)
{
    // at -500 dB every nonzero subband sample opens its gate: noise opens every subband at
    // every granule, and so do the first 15 granules of silence after it (the last noise sample
    // is in the 512-sample history until the 16th); from then on the subbands are 0 and close
    const size_t open = 100, history = 15, closing = 1378;  // granules
    std::vector<double> x = noise(32 * open, 3);
    x.resize(32 * (open + history + closing), 0.0);
    SubbandGate gate(2, -500.0);
    ChannelBuffers buf;
    buf.allocate(32, 2);
    double opened = 0.0;
    for (size_t g = 0; g < open + history + closing; ++g) {
        std::copy_n(x.begin() + 32 * g, 32, buf.ch(0));
        std::copy_n(x.begin() + 32 * g, 32, buf.ch(1));
        gate.process(buf, 32, 2);
        if (g < open + history)
            opened = 0.99 * opened + 0.01;
        if (g + 1 == open) {
            EXPECT_NEAR(opened, 0.634, 1e-3);  // 63 % after about 100 granules
            for (int k = 0; k < kSubbands; ++k)
                ASSERT_DOUBLE_EQ(gate.gain(0, k), opened) << k;
        }
    }
    // closing by 0.999 per granule: -11.98 dB per second at 44100 Hz
    for (int ch = 0; ch < 2; ++ch)
        for (int k = 0; k < kSubbands; ++k) {
            const double db = 20 * std::log10(gate.gain(ch, k) / opened);
            ASSERT_NEAR(db, 20 * std::log10(0.999) * closing, 1e-9) << ch << " " << k;
            ASSERT_NEAR(db * 44100.0 / (32 * closing), -11.98, 0.005);
        }
}

TEST_F(SubbandGateTest, SilenceAndFullScaleThresholdKeepTheGateClosed)
{
    // digital silence, even at -500 dB: every gain stays 0 and the output is silence
    std::array<double, kSubbands> gains;
    const Signal silence = run_stage({std::vector<double>(20000, 0.0)}, -500.0, 4096, false, &gains);
    for (int k = 0; k < kSubbands; ++k)
        EXPECT_EQ(gains[k], 0.0);
    EXPECT_EQ(silence[0], std::vector<double>(20000, 0.0));

    // 0 dB: no tone below full scale opens any subband
    for (int k : {0, 1, 7, 16, 31}) {
        const Signal y = run_stage({tone(20000, centre(k), 0.99)}, 0.0, 4096, false, &gains);
        for (int b = 0; b < kSubbands; ++b)
            ASSERT_EQ(gains[b], 0.0) << "tone in " << k << ", subband " << b;
        ASSERT_EQ(y[0], std::vector<double>(20000, 0.0)) << k;
    }
}

TEST_F(SubbandGateTest, MinusFiveHundredDbPassesTheInputOnceOpen)
{
    const std::vector<double> x = noise(60000, 9);
    const Signal y = run_stage({x}, -500.0, 4096);
    double err = 0;
    for (size_t i = 45000; i < x.size(); ++i)
        err = std::max(err, std::fabs(y[0][i] - x[i - kDelay]));
    EXPECT_LT(err, 2e-4);
}

TEST_F(SubbandGateTest, PolarityDoesNotMatter)
{
    // the magnitude is gated: a negative DC opens the lowest subband like a positive one, and the
    // output of the inverted input is the inverted output
    const size_t n = 40000;
    std::vector<double> x = tone(n, 440, 0.01);
    for (size_t i = 0; i < n; ++i)
        x[i] -= 0.5;
    std::vector<double> inv(n);
    for (size_t i = 0; i < n; ++i)
        inv[i] = -x[i];
    const Signal y = run_stage({x}, -30.0);
    const Signal yi = run_stage({inv}, -30.0);
    for (size_t i = 0; i < n; ++i)
        ASSERT_EQ(yi[0][i], -y[0][i]) << i;
    EXPECT_NEAR(y[0][n - 1], -0.5, 2e-3);
}

TEST_F(SubbandGateTest, ResetStartsEveryPassFromTheSameState)
{
    const std::vector<double> x = noise(10000, 4);
    const Signal first = run_stage({x, x}, -20.0, 1000);
    // a second pass of one gate: reset only, after a whole pass and 7 samples more
    SubbandGate gate(2, -20.0);
    ChannelBuffers buf;
    buf.allocate(x.size(), 2);
    std::copy(x.begin(), x.end(), buf.ch(0));
    std::copy(x.begin(), x.end(), buf.ch(1));
    gate.process(buf, x.size(), 2);
    gate.process(buf, 7, 2);
    gate.reset();
    std::copy(x.begin(), x.end(), buf.ch(0));
    std::copy(x.begin(), x.end(), buf.ch(1));
    gate.process(buf, x.size(), 2);
    EXPECT_TRUE(std::equal(first[0].begin(), first[0].end(), buf.ch(0)));
    EXPECT_TRUE(std::equal(first[1].begin(), first[1].end(), buf.ch(1)));
}

TEST_F(SubbandGateTest, TwoGatesKeepTheirOwnState)
{
    // a gate opened by noise and a fresh one, block by block in turn: each gives what it gives
    // alone, and the fresh gate's gains stay closed on silence
    const size_t n = 8192;
    const Signal loud = {noise(n, 13)};
    const Signal silence = {std::vector<double>(n, 0.0)};
    const Signal want = run_stage(loud, -500.0, 1024);
    SubbandGate opened(1, -500.0), closed(1, -500.0);
    ChannelBuffers a, b;
    a.allocate(1024, 2);
    b.allocate(1024, 2);
    Signal got(1, std::vector<double>(n));
    for (size_t at = 0; at < n; at += 1024) {
        std::copy_n(loud[0].begin() + at, 1024, a.ch(0));
        std::copy_n(silence[0].begin() + at, 1024, b.ch(0));
        opened.process(a, 1024, 1);
        closed.process(b, 1024, 1);
        std::copy_n(a.ch(0), 1024, got[0].begin() + at);
        ASSERT_TRUE(std::all_of(b.ch(0), b.ch(0) + 1024, [](double v) { return v == 0.0; })) << at;
    }
    EXPECT_EQ(got, want);
    for (int k = 0; k < kSubbands; ++k) {
        EXPECT_GT(opened.gain(0, k), 0.0) << k;
        EXPECT_EQ(closed.gain(0, k), 0.0) << k;
    }
}
