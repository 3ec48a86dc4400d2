#include <gtest/gtest.h>

#include "test_support.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "filters/dot_product.h"
#include "filters/resampler.h"

using tk::noise;
using tk::upfirdn;

namespace {

const DotPath kAllPaths[] = {DotPath::plain, DotPath::sse2, DotPath::avx2, DotPath::avx512};

struct Proto {
    uint32_t taps = 32767;
    double db = -150.0;
    uint32_t freq = 21200;
};

ResamplerDesign design(const Proto& p = {})
{
    return {.in_rate = 48000, .freq = p.freq, .db = p.db, .taps = p.taps, .up = 147, .down = 160};
}

Resampler make(const Proto& p, size_t block, int channels, int threads = 1)
{
    Resampler r;
    const Status made = Resampler::create(design(p), block, channels, r, threads);
    EXPECT_TRUE(made.ok()) << made.message();
    return r;
}

std::vector<double> prototype(const Proto& p)
{
    std::vector<double> h;
    uint32_t up = 0;
    EXPECT_TRUE(rsmp_design_chr(48000, 44100, p.freq, p.db, p.taps, h, up));
    EXPECT_EQ(up, 147u);
    return h;
}

// Runs the stage over x (one vector per channel) in blocks of `block` frames, then drains it
// `drain_cap` frames at a time; returns the outputs of each channel.
std::vector<std::vector<double>> resample(const std::vector<std::vector<double>>& x, size_t block,
                                          const Proto& p = {}, size_t drain_cap = 0, WorkerPool* pool = nullptr)
{
    const int channels = static_cast<int>(x.size());
    Resampler r = make(p, block, channels, pool ? pool->threads() : 1);
    const size_t cap = 2 * block;
    std::vector<std::vector<double>> buf(channels, std::vector<double>(cap));
    std::vector<std::vector<double>> y(channels);
    double* ptr[2] = {buf[0].data(), channels > 1 ? buf[1].data() : nullptr};
    const size_t frames = x[0].size();
    for (size_t i = 0; i < frames; i += block) {
        const size_t n = std::min(block, frames - i);
        for (int c = 0; c < channels; ++c)
            std::copy(x[c].begin() + i, x[c].begin() + i + n, buf[c].begin());
        const size_t g = r.run(ptr, n, ptr, pool);
        EXPECT_LE(g, n);
        for (int c = 0; c < channels; ++c)
            y[c].insert(y[c].end(), buf[c].begin(), buf[c].begin() + g);
    }
    for (;;) {
        const size_t g = r.drain(ptr, drain_cap ? drain_cap : cap);
        if (g == 0)
            break;
        for (int c = 0; c < channels; ++c)
            y[c].insert(y[c].end(), buf[c].begin(), buf[c].begin() + g);
    }
    return y;
}

size_t expected_frames(size_t s)
{
    return s * 147 / 160;
}

// Amplitude of the tone of frequency f in y[from .. from + n).
double amplitude(const std::vector<double>& y, double f, double fs, size_t from, size_t n)
{
    long double s = 0, c = 0;
    for (size_t i = from; i < from + n; ++i) {
        s += y[i] * std::sin(2 * M_PI * f * i / fs);
        c += y[i] * std::cos(2 * M_PI * f * i / fs);
    }
    return 2.0 * std::hypot(static_cast<double>(s), static_cast<double>(c)) / n;
}

// |sum of h[m] e^(-i w m)| at the high rate: the gain of the whole conversion at f (the
// branches' factor U makes up for the zero-stuffing, which spreads a tone over U images).
double gain(const std::vector<double>& h, double f)
{
    long double re = 0, im = 0;
    for (size_t m = 0; m < h.size(); ++m) {
        re += h[m] * std::cos(2 * M_PI * f * m / 7056000.0);
        im -= h[m] * std::sin(2 * M_PI * f * m / 7056000.0);
    }
    return std::hypot(static_cast<double>(re), static_cast<double>(im));
}

class ResamplerTest : public ::testing::Test {
protected:
    void TearDown() override { dot_set_path(DotPath::plain); }
};

}  // namespace

TEST_F(ResamplerTest, FactorsAndRefusedSetups)
{
    uint32_t up = 0, down = 0;
    ASSERT_TRUE(rsmp_factors(48000, 44100, up, down));
    EXPECT_EQ(up, 147u);
    EXPECT_EQ(down, 160u);
    EXPECT_FALSE(rsmp_factors(0, 44100, up, down));

    // a setup it cannot run is refused with its message, and the target stays as it was
    struct Refused { ResamplerDesign d; int channels; } refused[] = {
        {design(), 0},
        {{.in_rate = 48000, .freq = 21200, .db = -150, .taps = 0, .up = 147, .down = 160}, 2},
        {{.in_rate = 48000, .freq = 21200, .db = -150, .taps = 32767, .up = 0, .down = 160}, 2},
        {{.in_rate = 48000, .freq = 21200, .db = -150, .taps = 32767, .up = 147, .down = 0}, 2},
        {{.in_rate = 0, .freq = 21200, .db = -150, .taps = 32767, .up = 147, .down = 160}, 2},
    };
    for (const Refused& k : refused) {
        Resampler r = make(Proto{}, 16, 1);
        const Status made = Resampler::create(k.d, 1024, k.channels, r);
        EXPECT_FALSE(made.ok()) << k.d.taps << " " << k.d.up << " " << k.channels;
        EXPECT_EQ(made.message(), "\nThe re-sampler cannot run with these settings.\n");
        EXPECT_EQ(r.channels(), 1);
    }
    Resampler none;
    double zero = 0.0;
    double* no_channels[1] = {&zero};
    EXPECT_EQ(none.drain(no_channels, 1), 0u);
    EXPECT_EQ(none.owed(), 0u);

    // taps per branch: every designed tap is used, short prototypes get one per branch
    struct Case { uint32_t taps, n; } cases[] = {{32767, 223}, {65535, 446}, {147, 1}, {148, 2}, {100, 1}, {4, 1},
                                                 {1204077, 8191}};
    for (const Case& k : cases) {
        const Resampler r = make(Proto{k.taps, -150.0, 21200}, 16, 1);
        EXPECT_EQ(r.branch_length(), k.n) << k.taps;
    }
}

// Every path, every block size and every drain size give the independent model's output.
TEST_F(ResamplerTest, EqualsTheZeroStuffedFilteredInputAtZeroDelay)
{
    const size_t S = 2000;
    const std::vector<std::vector<double>> x = {noise(S, 11), noise(S, 12)};
    for (const Proto& p : {Proto{}, Proto{1001, -100.0, 20000}, Proto{148, -60.0, 21000}, Proto{4, -20.0, 21200}}) {
        const std::vector<double> h = prototype(p);
        const std::vector<double> want[2] = {upfirdn(x[0], h, 147, 160, (p.taps - 1) / 2, expected_frames(S)),
                                             upfirdn(x[1], h, 147, 160, (p.taps - 1) / 2, expected_frames(S))};
        std::vector<std::vector<double>> first;
        for (DotPath path : kAllPaths) {
            if (!dot_set_path(path))
                continue;
            for (size_t block : {1u, 7u, 160u, 4096u}) {
                const auto y = resample(x, block, p, block == 7 ? 3 : 0);
                for (int c = 0; c < 2; ++c) {
                    ASSERT_EQ(y[c].size(), want[c].size()) << p.taps << " block " << block;
                    for (size_t k = 0; k < y[c].size(); ++k)
                        ASSERT_NEAR(y[c][k], want[c][k], 1e-12)
                            << "taps " << p.taps << " path " << int(path) << " block " << block << " k " << k;
                }
                // on one path the block size changes nothing, not even the last bit
                if (block == 1) {
                    first = y;
                } else {
                    ASSERT_EQ(y, first) << "taps " << p.taps << " path " << int(path) << " block " << block;
                }
            }
        }
    }
}

TEST_F(ResamplerTest, ImpulsesReturnEveryTapAtZeroDelay)
{
    const Proto p;
    const std::vector<double> h = prototype(p);
    const uint64_t delay = (p.taps - 1) / 2;
    std::vector<int> seen(h.size(), 0);
    dot_choose_path(true);
    for (uint64_t s = 160; s < 320; ++s) {  // the 160 input phases
        std::vector<double> x(s + 400, 0.0);
        x[s] = 1.0;
        const auto y = resample({x}, 4096, p);
        ASSERT_EQ(y[0].size(), expected_frames(x.size()));
        for (uint64_t k = 0; k < y[0].size(); ++k) {
            const int64_t m = static_cast<int64_t>(160 * k + delay) - static_cast<int64_t>(147 * s);
            if (m >= 0 && m < static_cast<int64_t>(h.size())) {
                ASSERT_EQ(y[0][k], 147.0 * h[m]) << "input " << s << " output " << k;
                ++seen[m];
            } else {
                ASSERT_EQ(y[0][k], 0.0) << "input " << s << " output " << k;
            }
        }
    }
    for (size_t m = 0; m < h.size(); ++m)
        ASSERT_EQ(seen[m], 1) << "tap " << m;
}

TEST_F(ResamplerTest, OutputLengthIsTheFloorOfTheRatio)
{
    dot_choose_path(true);
    for (size_t s : {0u, 1u, 100u, 222u, 160u, 3680u, 4800u, 48000u}) {
        for (size_t block : {1u, 64u, 8192u}) {
            if (s > 5000 && block == 1)
                continue;
            const auto y = resample({std::vector<double>(s, 0.5), std::vector<double>(s, -0.5)}, block);
            EXPECT_EQ(y[0].size(), expected_frames(s)) << s << " in blocks of " << block;
            EXPECT_EQ(y[1].size(), y[0].size());
        }
        if (s % 160 == 0) {
            EXPECT_EQ(expected_frames(s) * 160, s * 147);
        }
    }
    // a short first block yields nothing yet, the later ones make up for it
    Resampler r = make(Proto{}, 1024, 1);
    std::vector<double> b(2048, 0.25);
    double* ptr[2] = {b.data(), nullptr};
    EXPECT_EQ(r.run(ptr, 10, ptr), 0u);
    size_t total = 0;
    for (int i = 0; i < 10; ++i)
        total += r.run(ptr, 1024, ptr);
    total += r.drain(ptr, 2048);
    EXPECT_EQ(total, expected_frames(10250));
    EXPECT_EQ(r.output_count(), total);
    EXPECT_EQ(r.drain(ptr, 2048), 0u);

    // a reset starts the stream over
    r.reset();
    EXPECT_EQ(r.output_count(), 0u);
    EXPECT_EQ(r.drain(ptr, 2048), 0u);
}

TEST_F(ResamplerTest, TonesPassWithTheGainOfTheModelAndAliasAtItsLevel)
{
    const Proto p;
    const std::vector<double> h = prototype(p);
    dot_choose_path(true);
    const size_t S = 48000;
    for (double f : {1000.0, 12345.0, 19995.0, 21200.0, 22100.0, 22500.0, 23900.0}) {
        std::vector<double> x(S);
        for (size_t i = 0; i < S; ++i)
            x[i] = 0.5 * std::sin(2 * M_PI * f * i / 48000.0);
        const auto y = resample({x}, 8192, p);
        const double fo = f < 22050 ? f : 44100 - f;  // above 22050 Hz the tone folds back
        const double a = amplitude(y[0], fo, 44100, 4410, 35280);
        // In the stop band far images of the tone, folded onto the same frequency, are as weak
        // as the tone itself: there the whole model is the reference.
        const double want = f < 22050 ? 0.5 * gain(h, f)
                                      : amplitude(upfirdn(x, h, 147, 160, (p.taps - 1) / 2, y[0].size()), fo,
                                                  44100, 4410, 35280);
        EXPECT_NEAR(a / want, 1.0, 1e-6) << f << " Hz: " << 20 * std::log10(a / 0.5) << " dB";
        if (f <= 20000) {
            EXPECT_NEAR(20 * std::log10(a / 0.5), 0.0, 1e-6) << f;
        }
        if (f >= 22300) {
            EXPECT_LT(20 * std::log10(a / 0.5), -150.0) << f;
        }
    }
}

TEST_F(ResamplerTest, OutputsSharedAmongThreadsAreTheSame)
{
    // a piece's outputs shared among the threads in large blocks (small ones keep to one
    // thread), for the default prototype and a short one; stereo and mono
    const size_t frames = 150000;
    const std::vector<double> a = noise(frames, 31), b = noise(frames, 32);
    for (const Proto& p : {Proto{}, Proto{.taps = 511, .db = -80.0, .freq = 20000}})
        for (const std::vector<std::vector<double>>& x : {std::vector<std::vector<double>>{a, b}, {a}}) {
            for (size_t block : {size_t{65536}, size_t{4096}, size_t{70001}}) {
                const auto one = resample(x, block, p);
                for (int threads : {2, 4}) {
                    WorkerPool pool(threads);
                    ASSERT_EQ(resample(x, block, p, 0, &pool), one)
                        << x.size() << " channels, " << p.taps << " taps, block " << block << ", " << threads;
                }
            }
        }
}

TEST_F(ResamplerTest, TwoResamplersKeepTheirOwnStreams)
{
    // interleaved blocks of two streams through two resamplers give what each gives alone
    dot_choose_path(true);
    const std::vector<double> xa = noise(6000, 21), xb = noise(6000, 22);
    const auto want_a = resample({xa}, 500), want_b = resample({xb}, 500);
    Resampler a = make(Proto{}, 500, 1), b = make(Proto{}, 500, 1);
    std::vector<double> got_a, got_b, buf(1000);
    double* ptr[1] = {buf.data()};
    auto step = [&](Resampler& r, const std::vector<double>& x, size_t at, std::vector<double>& y) {
        std::copy(x.begin() + at, x.begin() + at + 500, buf.begin());
        const size_t g = r.run(ptr, 500, ptr);
        y.insert(y.end(), buf.begin(), buf.begin() + g);
    };
    for (size_t at = 0; at < 6000; at += 500) {
        step(a, xa, at, got_a);
        step(b, xb, at, got_b);
        EXPECT_EQ(a.owed(), b.owed());
    }
    for (auto [r, y] : {std::pair{&a, &got_a}, std::pair{&b, &got_b}})
        for (size_t g; (g = r->drain(ptr, 1000)) != 0;)
            y->insert(y->end(), buf.begin(), buf.begin() + g);
    EXPECT_EQ(got_a, want_a[0]);
    EXPECT_EQ(got_b, want_b[0]);
}
