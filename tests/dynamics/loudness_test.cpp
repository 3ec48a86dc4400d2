#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

#include "dynamics/loudness.h"
#include "stage/worker_pool.h"

namespace {

constexpr double kRate = 48000.0;

struct Segment {
    double dbfs;     // peak amplitude of the sine
    double seconds;
};

// Feeds a sine of `freq` Hz at `phase` radians stepping through `segments` in blocks of
// `block` frames (the same signal in every channel), faded in and out over `fade` frames (an
// abrupt start or end rings between the samples above the sine's peak).
void feed_sine(LoudnessMeter& meter, int channels, double freq, double phase, const std::vector<Segment>& segments,
               size_t block = 4800, uint64_t fade = 0)
{
    ChannelBuffers buf;
    buf.allocate(block, 2);
    uint64_t n = 0, total = 0;
    for (const Segment& s : segments)
        total += static_cast<uint64_t>(std::llround(s.seconds * kRate));
    const auto envelope = [&](uint64_t k) {
        const uint64_t edge = std::min(k, total - 1 - k);
        return edge >= fade ? 1.0 : 0.5 - 0.5 * std::cos(std::numbers::pi * static_cast<double>(edge) / static_cast<double>(fade));
    };
    for (const Segment& s : segments) {
        const double a = std::pow(10.0, s.dbfs / 20.0);
        uint64_t left = static_cast<uint64_t>(std::llround(s.seconds * kRate));
        while (left > 0) {
            const size_t frames = left < block ? static_cast<size_t>(left) : block;
            for (size_t i = 0; i < frames; ++i) {
                const double x = a * envelope(n + i) *
                                 std::sin(2.0 * std::numbers::pi * freq * static_cast<double>(n + i) / kRate + phase);
                for (int ch = 0; ch < channels; ++ch)
                    buf.ch(ch)[i] = x;
            }
            meter.add(buf, frames, channels);
            n += frames;
            left -= frames;
        }
    }
}

std::unique_ptr<LoudnessMeter> make_meter(int channels)
{
    std::unique_ptr<LoudnessMeter> m;
    EXPECT_TRUE(LoudnessMeter::make(channels, 48000, m).ok());
    return m;
}

}  // namespace

TEST(LoudnessMeter, MinimumRequirementSignalsGiveTheirIntegratedLoudness)
{
    struct Case {
        const char* name;
        int channels;
        std::vector<Segment> segments;
        double lufs;
    };
    const Case cases[] = {
        {"stereo -23", 2, {{-23, 20}}, -23.0},
        {"stereo -33", 2, {{-33, 20}}, -33.0},
        {"-36/-23/-36", 2, {{-36, 10}, {-23, 60}, {-36, 10}}, -23.0},
        {"-72/-36/-23/-36/-72", 2, {{-72, 10}, {-36, 10}, {-23, 60}, {-36, 10}, {-72, 10}}, -23.0},
        {"-26/-20/-26", 2, {{-26, 20}, {-20, 20.1}, {-26, 20}}, -23.0},
        // one channel counts once: the same sine 3 dB below two channels
        {"mono -20", 1, {{-20, 20}}, -23.0},
    };
    for (const Case& c : cases) {
        auto meter = make_meter(c.channels);
        feed_sine(*meter, c.channels, 1000.0, 0.0, c.segments);
        EXPECT_NEAR(meter->integrated(), c.lufs, 0.1) << c.name;
    }
}

TEST(LoudnessMeter, TruePeakBetweenTheSamples)
{
    // 12 kHz at 48 kHz sampled 45 degrees off its crest: the samples stay 3 dB below the peak
    for (int channels : {1, 2}) {
        auto meter = make_meter(channels);
        feed_sine(*meter, channels, 12000.0, std::numbers::pi / 4.0, {{-6.0, 5.0}}, 4800, 960);
        meter->finish();
        EXPECT_NEAR(meter->true_peak_db(), -6.0, 0.01) << channels;
        // the BS.1770 reading beside it
        const double tp = meter->bs1770_peak_db();
        EXPECT_GE(tp, -6.4) << channels;
        EXPECT_LE(tp, -5.8) << channels;
    }
}

TEST(LoudnessMeter, FinePeakReadsHighFrequenciesInFull)
{
    // sines 45 degrees off their crest up to near the Nyquist frequency, stereo and mono, fed
    // in blocks that do not divide the upsampler's work evenly, faded in and out over 20 ms
    for (double freq : {997.0, 12000.0, 17000.0, 21000.0}) {
        for (int channels : {1, 2}) {
            std::unique_ptr<LoudnessMeter> meter;
            ASSERT_TRUE(LoudnessMeter::make(channels, 48000, meter, true).ok());
            feed_sine(*meter, channels, freq, std::numbers::pi / 4.0, {{-6.0, 3.0}}, 4801, 960);
            meter->finish();
            EXPECT_NEAR(meter->true_peak_db(), -6.0, 0.05) << freq << " Hz, " << channels;
            // a second pass after a reset reads its own peak
            meter->reset();
            feed_sine(*meter, channels, freq, 0.3, {{-12.0, 1.0}}, 4801, 960);
            meter->finish();
            EXPECT_NEAR(meter->true_peak_db(), -12.0, 0.05) << freq << " Hz, " << channels;
        }
    }
}

// EBU Tech 3342 cases 1 to 4: stereo 1 kHz sines stepping through levels, 20 s each.
TEST(LoudnessMeter, RangeOfTheEbuLevelSteps)
{
    struct Case {
        int number;
        std::vector<Segment> segments;
        double lu;
    };
    const Case cases[] = {
        {1, {{-20, 20}, {-30, 20}}, 10.0},
        {2, {{-20, 20}, {-15, 20}}, 5.0},
        {3, {{-40, 20}, {-20, 20}}, 20.0},
        // the quietest steps fall under the relative gate
        {4, {{-50, 20}, {-35, 20}, {-20, 20}, {-35, 20}, {-50, 20}}, 15.0},
    };
    for (const Case& c : cases) {
        auto meter = make_meter(2);
        // blocks that do not divide 100 ms
        feed_sine(*meter, 2, 1000.0, 0.0, c.segments, 3001);
        EXPECT_NEAR(meter->range(), c.lu, 0.1) << "case " << c.number;
    }
}

TEST(LoudnessMeter, RangeOfTwoLevelsAndResetForgets)
{
    auto meter = make_meter(2);
    feed_sine(*meter, 2, 1000.0, 0.0, {{-20, 20}, {-30, 20}});
    EXPECT_NEAR(meter->range(), 10.0, 1.0);
    meter->reset();
    feed_sine(*meter, 2, 1000.0, 0.0, {{-33, 20}});
    EXPECT_NEAR(meter->integrated(), -33.0, 0.1);
    EXPECT_NEAR(meter->range(), 0.0, 0.1);
}

TEST(LoudnessMeter, SilenceAndShortInputHaveNoLoudness)
{
    // silence; 0.3 s, shorter than one 400 ms gating block
    for (const Segment& s : {Segment{-200.0, 5.0}, Segment{-20.0, 0.3}}) {
        auto meter = make_meter(2);
        feed_sine(*meter, 2, 1000.0, 0.0, {s}, 1000);
        EXPECT_TRUE(std::isinf(meter->integrated()) && meter->integrated() < 0) << s.dbfs;
        EXPECT_EQ(meter->range(), 0.0) << s.dbfs;
    }
    auto silent = make_meter(1);
    EXPECT_TRUE(std::isinf(silent->true_peak_db()) && silent->true_peak_db() < 0);
}

// The per-channel work on a pool of threads, in pieces of any size: the same readings, to the bit.
TEST(LoudnessMeter, ReadingsDoNotDependOnThreadsOrPieces)
{
    const size_t frames = 7 * 48000 + 123;
    std::vector<double> x(2 * frames);
    for (size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / kRate;
        x[2 * i] = 0.5 * std::sin(2 * std::numbers::pi * 1000 * t) * (i < frames / 2 ? 1.0 : 0.1);
        x[2 * i + 1] = 0.7 * std::sin(2 * std::numbers::pi * 17000 * t + 0.4);
    }
    struct Reading {
        double i, lra, tp, bs1770;
    };
    const auto measure = [&](WorkerPool* pool, size_t piece) {
        auto m = make_meter(2);
        m->share(pool);
        for (size_t at = 0; at < frames; at += piece)
            m->add_interleaved(x.data() + 2 * at, std::min(piece, frames - at));
        m->finish();
        return Reading{m->integrated(), m->range(), m->true_peak_db(), m->bs1770_peak_db()};
    };
    const Reading one = measure(nullptr, frames);
    EXPECT_GE(one.tp, 20.0 * std::log10(0.7) - 0.01);  // and the abrupt ends ring above
    EXPECT_GT(one.lra, 0.5);
    WorkerPool pool(4);
    for (size_t piece : {size_t{1000}, size_t{48000}, frames}) {
        const Reading r = measure(&pool, piece);
        EXPECT_EQ(r.i, one.i) << piece;
        EXPECT_EQ(r.lra, one.lra) << piece;
        EXPECT_EQ(r.tp, one.tp) << piece;
        EXPECT_EQ(r.bs1770, one.bs1770) << piece;
    }
}

// The peaks cut into pieces of time for the threads (each BS.1770 piece on a state of its own,
// which skips the K-weighting, beside each channel's scanner) read the maxima of one state and
// of one scanner fed the whole signal, to the bit: bright noise, and a sweep clipped hard.
TEST(LoudnessMeter, PeaksInPiecesOfTimeAreThoseOfTheWholeSignal)
{
    const size_t frames = 3 * 48000 + 4321;  // several blocks of the scanners' and a part
    std::mt19937 random(7);
    std::uniform_real_distribution<double> uniform(-0.9, 0.9);
    std::vector<double> noise(2 * frames), clipped(2 * frames);
    for (size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / kRate;
        noise[2 * i] = uniform(random);
        noise[2 * i + 1] = uniform(random) * (i % 30000 < 15000 ? 1.0 : 0.5);
        const double sweep = 1.8 * std::sin(2 * std::numbers::pi * (3000 + 6000 * t) * t);
        clipped[2 * i] = std::clamp(sweep, -0.95, 0.95);
        clipped[2 * i + 1] = std::clamp(-0.7 * sweep, -0.8, 0.8);
    }
    for (const std::vector<double>* x : {&noise, &clipped}) {
        // one library state and one scanner a channel, fed the whole signal
        double bs1770 = 0.0, fine = 0.0;
        for (int ch = 0; ch < 2; ++ch) {
            std::vector<double> plane(frames);
            for (size_t i = 0; i < frames; ++i)
                plane[i] = (*x)[2 * i + static_cast<size_t>(ch)];
            ebur128_state* st = ebur128_init(1, 48000, EBUR128_MODE_TRUE_PEAK);
            ASSERT_NE(st, nullptr);
            ebur128_add_frames_double(st, plane.data(), frames);
            double p = 0.0;
            ASSERT_EQ(ebur128_true_peak(st, 0, &p), EBUR128_SUCCESS);
            bs1770 = std::max(bs1770, p);
            ebur128_destroy(&st);
            TruePeakScanner scanner(1);
            const double* planes[] = {plane.data()};
            scanner.process(planes, frames);
            scanner.flush();
            fine = std::max(fine, scanner.peak());
        }
        for (int threads : {1, 2, 3, 8, 15}) {
            WorkerPool pool(threads);
            for (size_t piece : {size_t{777}, frames}) {
                auto m = make_meter(2);
                m->share(&pool);
                for (size_t at = 0; at < frames; at += piece)
                    m->add_interleaved(x->data() + 2 * at, std::min(piece, frames - at));
                m->finish();
                EXPECT_EQ(m->bs1770_peak_db(), 20.0 * std::log10(bs1770)) << threads << " threads, " << piece;
                EXPECT_EQ(m->true_peak_db(), 20.0 * std::log10(fine)) << threads << " threads, " << piece;
            }
        }
    }
}
