// The 32-times true-peak scanner: against the ideal band-limited reconstruction worked out by
// numpy (tests/dynamics/true_peak_model.py), on the EBU true-peak test tones, and its envelope.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "dynamics/true_peak.h"
#include "test_support.h"

using namespace tk;

namespace {

using Planar = std::vector<std::vector<double>>;

// Runs the scanner over `x` in blocks of `block` frames and flushes; the envelope of every
// call, in order, goes to `envelope` when given.
void scan(TruePeakScanner& s, const Planar& x, size_t block, std::vector<double>* envelope = nullptr)
{
    const size_t frames = x[0].size();
    std::vector<double> env(std::max(block, s.delay()));
    std::vector<const double*> p(x.size());
    for (size_t at = 0; at < frames; at += block) {
        const size_t n = std::min(block, frames - at);
        for (size_t c = 0; c < x.size(); ++c)
            p[c] = x[c].data() + at;
        s.process(p.data(), n, env.data());
        if (envelope)
            envelope->insert(envelope->end(), env.begin(), env.begin() + static_cast<long>(n));
    }
    s.flush(env.data());
    if (envelope)
        envelope->insert(envelope->end(), env.begin(), env.begin() + static_cast<long>(s.delay()));
}

// The same without an envelope: the scanner computes only the points near the peak.
void scan_peaks(TruePeakScanner& s, const Planar& x, size_t block)
{
    const size_t frames = x[0].size();
    std::vector<const double*> p(x.size());
    for (size_t at = 0; at < frames; at += block) {
        for (size_t c = 0; c < x.size(); ++c)
            p[c] = x[c].data() + at;
        s.process(p.data(), std::min(block, frames - at));
    }
    s.flush();
}

// The ideal reconstruction's peak of each channel in dB, by the numpy model at 64 times.
std::vector<double> ideal_peaks_db(const TempDir& d, const Planar& x)
{
    std::vector<double> interleaved;
    for (size_t i = 0; i < x[0].size(); ++i)
        for (const std::vector<double>& ch : x)
            interleaved.push_back(ch[i]);
    write_file(d.file("in.raw"), pack64(interleaved));
    const std::string cmd = "/usr/bin/python3 '" + source_path("tests/dynamics/true_peak_model.py") + "' '" +
                            d.file("in.raw") + "' " + std::to_string(x.size()) + " 64 > '" + d.file("peaks.txt") + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::istringstream in(read_file(d.file("peaks.txt")));
    std::vector<double> peaks;
    for (double v; in >> v;)
        peaks.push_back(v);
    return peaks;
}

double db(double v) { return 20.0 * std::log10(v); }

// Uniform noise differentiated: its spectrum rises by 6 dB an octave up to the Nyquist frequency.
std::vector<double> bright_noise(size_t frames, unsigned seed, double gain)
{
    const std::vector<double> n = noise(frames + 1, seed);
    std::vector<double> y(frames);
    for (size_t i = 0; i < frames; ++i)
        y[i] = gain * (n[i + 1] - n[i]);
    return y;
}

// A sine of peak `db` dBFS at `phase` radians, faded in and out over 10 ms at 48 kHz.
std::vector<double> sine(size_t frames, double freq, double phase, double db, size_t fade = 480)
{
    const double a = std::pow(10.0, db / 20.0);
    std::vector<double> y(frames);
    for (size_t i = 0; i < frames; ++i) {
        const size_t edge = std::min(i, frames - 1 - i);
        const double f = edge >= fade ? 1.0 : 0.5 - 0.5 * std::cos(std::numbers::pi * static_cast<double>(edge) / fade);
        y[i] = a * f * std::sin(2.0 * std::numbers::pi * freq * static_cast<double>(i) / 48000.0 + phase);
    }
    return y;
}

// A master pushed 6 dB into hard clipping at full scale: tones and noise through a one-pole
// low-pass (most of the energy below a few kHz, as in music); with `white` the noise is not
// filtered and the clipping meets a full band.
std::vector<double> clipped_master(size_t frames, unsigned seed, bool white = false)
{
    const std::vector<double> n = noise(frames, seed);
    std::vector<double> y(frames);
    double low = 0.0;
    for (size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / 48000.0;
        low = 0.7 * low + 0.3 * n[i];
        const double v = 0.5 * std::sin(2 * std::numbers::pi * 110 * t) + 0.3 * std::sin(2 * std::numbers::pi * 3300 * t) +
                         0.3 * std::sin(2 * std::numbers::pi * 9100 * t + 1) + (white ? 0.4 * n[i] : 1.2 * low);
        y[i] = std::clamp(2.0 * v, -1.0, 1.0);
    }
    return y;
}

}  // namespace

TEST(TruePeakScanner, ReadsTheIdealReconstructionWithin0_1DbAndNeverAbove)
{
    struct Case {
        const char* name;
        Planar x;
        size_t block;
    };
    const Case cases[] = {
        {"bright noise, stereo", {bright_noise(60000, 3, 0.3), bright_noise(60000, 4, 0.25)}, 4096},
        // abrupt edges: the start and the end ring above the sine's peak in both readings
        {"12 kHz 45 degrees off its crest", {sine(48000, 12000, std::numbers::pi / 4, -6.0, 0)}, 1000},
        {"clipped master, stereo", {clipped_master(96000, 5), clipped_master(96000, 6)}, 100000},
        {"clipped full-band master", {clipped_master(96000, 8, true)}, 30000},
        {"bright noise in blocks of 1 frame", {bright_noise(3000, 7, 0.4)}, 1},
    };
    for (const Case& k : cases) {
        TempDir d;
        const std::vector<double> ideal = ideal_peaks_db(d, k.x);
        ASSERT_EQ(ideal.size(), k.x.size()) << k.name;
        TruePeakScanner s(static_cast<int>(k.x.size()));
        scan(s, k.x, k.block);
        for (size_t c = 0; c < k.x.size(); ++c) {
            const double ours = db(s.peak(static_cast<int>(c)));
            // above by no more than the rounding of the printed value
            EXPECT_LE(ours, ideal[c] + 0.01) << k.name << ", channel " << c;
            EXPECT_GE(ours, ideal[c] - 0.1) << k.name << ", channel " << c;
        }
        // without the envelope the peaks are the same
        TruePeakScanner p(static_cast<int>(k.x.size()));
        scan_peaks(p, k.x, k.block);
        for (size_t c = 0; c < k.x.size(); ++c)
            EXPECT_NEAR(p.peak(static_cast<int>(c)), s.peak(static_cast<int>(c)), 1e-12) << k.name << ", channel " << c;
    }
}

// The true-peak tones of EBU Tech 3341 (cases 15 to 19): sines at 48 kHz whose samples miss
// their crests, in both channels.
TEST(TruePeakScanner, EbuTruePeakTones)
{
    struct Case {
        int number;
        double freq, phase_degrees, true_peak_db;
    };
    const Case cases[] = {
        {15, 12000, 0.0, -6.0}, {16, 12000, 45.0, -6.0}, {17, 8000, 60.0, -6.0},
        {18, 6000, 67.5, -6.0}, {19, 12000, 45.0, 3.0},
    };
    for (const Case& k : cases) {
        const std::vector<double> x = sine(96000, k.freq, k.phase_degrees * std::numbers::pi / 180.0, k.true_peak_db);
        TruePeakScanner s(2), p(1);
        scan(s, {x, x}, 4800);
        EXPECT_NEAR(s.peak_db(), k.true_peak_db, 0.01) << "case " << k.number;
        EXPECT_EQ(s.peak(0), s.peak(1)) << "case " << k.number;
        scan_peaks(p, {x}, 4801);
        EXPECT_NEAR(p.peak(), s.peak(), 1e-12) << "case " << k.number;
    }
}

TEST(TruePeakScanner, EnvelopeOfEachFrameAfterTheDelay)
{
    // one sample of 0.8 in the second channel, silence in the first
    const size_t frames = 20000, at = 9000;
    Planar x(2, std::vector<double>(frames, 0.0));
    x[1][at] = -0.8;
    TruePeakScanner s(2);
    std::vector<double> env;
    scan(s, x, 3000, &env);
    ASSERT_EQ(env.size(), frames + s.delay());
    EXPECT_EQ(s.peak(0), 0.0);
    EXPECT_NEAR(s.peak(1), 0.8, 1e-9);
    // the sample itself is the frame's middle point, and its neighbours hold the ringing only
    const size_t i = at + s.delay();
    EXPECT_NEAR(env[i], 0.8, 1e-9);
    EXPECT_EQ(std::max_element(env.begin(), env.end()) - env.begin(), static_cast<long>(i));
    EXPECT_LT(env[i - 1], 0.6);
    EXPECT_LT(env[i + 1], 0.6);
    // the interpolator's reach is finite: far away the frames are silent
    EXPECT_EQ(env[i - s.delay() - 10], 0.0);
    EXPECT_NEAR(env[i + s.delay() + 10], 0.0, 1e-12);

    // the envelope of the frames is the same in any blocks, up to rounding, and its largest
    // value is the peak; a reset scanner reads the same
    const Planar y = {bright_noise(30000, 9, 0.3), clipped_master(30000, 10)};
    TruePeakScanner whole(2);
    std::vector<double> reference;
    scan(whole, y, 30000, &reference);
    EXPECT_EQ(*std::max_element(reference.begin() + static_cast<long>(s.delay()), reference.end()), whole.peak());
    for (size_t block : {size_t{1}, size_t{777}, size_t{12000}}) {
        s.reset();
        std::vector<double> e;
        scan(s, y, block, &e);
        ASSERT_EQ(e.size(), reference.size()) << block;
        double worst = 0.0;
        for (size_t j = 0; j < e.size(); ++j)
            worst = std::max(worst, std::fabs(e[j] - reference[j]));
        EXPECT_LT(worst, 1e-12) << block;
        EXPECT_NEAR(s.peak(0), whole.peak(0), 1e-12) << block;
        EXPECT_NEAR(s.peak(1), whole.peak(1), 1e-12) << block;
    }
    // each frame's value is the larger of the channels' own
    TruePeakScanner left(1), right(1);
    std::vector<double> el, er;
    scan(left, {y[0]}, 30000, &el);
    scan(right, {y[1]}, 30000, &er);
    for (size_t j = 0; j < reference.size(); j += 97)
        EXPECT_EQ(reference[j], std::max(el[j], er[j])) << j;
}

// Without the envelope only the frames whose coarse points come near the peak so far are
// computed in full, and whole groups of frames whose samples are too small for that are passed
// over: the peak is still the largest value of every frame, to the bit, where the transforms
// run on the same blocks (whole blocks of the scanner's).
TEST(TruePeakScanner, PeaksWithoutTheEnvelopeAreTheLargestOfEveryFrame)
{
    const size_t frames = 2 * TruePeakScanner(1).block_frames();
    std::vector<double> clicks = noise(frames, 21);
    for (double& v : clicks)
        v *= 0.01;
    for (size_t i = 1000; i < frames; i += 7919)
        clicks[i] = (i % 3 == 0 ? -1.0 : 1.0) * (0.2 + 0.7 * static_cast<double>(i) / static_cast<double>(frames));
    std::vector<double> rising = bright_noise(frames, 22, 0.4);
    for (size_t i = 0; i < frames; ++i)
        rising[i] *= static_cast<double>(i + 1) / static_cast<double>(frames);
    std::vector<double> loud_then_quiet = clipped_master(frames, 23);
    for (size_t i = frames / 8; i < frames; ++i)
        loud_then_quiet[i] *= 0.05;
    const std::vector<double> high_tone = sine(frames, 19000, 0.3, -1.0);
    const Planar x = {clicks, rising, loud_then_quiet, high_tone, bright_noise(frames, 24, 0.3)};
    for (size_t c = 0; c < x.size(); ++c) {
        TruePeakScanner every(1), near(1);
        scan(every, {x[c]}, every.block_frames());
        scan_peaks(near, {x[c]}, near.block_frames());
        EXPECT_GT(every.peak(), 0.0) << "signal " << c;
        EXPECT_EQ(near.peak(), every.peak()) << "signal " << c;
    }
}
