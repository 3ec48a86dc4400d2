#include "dynamics/true_peak.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "filters/dot_product.h"
#include "filters/fir_design.h"

namespace {

// The half-band stage to twice the rate: its transition, centred on the input's Nyquist
// frequency, runs from 0.995 to 1.005 of it (images of the passband fall beyond 1.005), with a
// Kaiser window of 90 dB. Length 4 k - 1: the centre tap is alone in its phase.
constexpr size_t kHalfBandTaps = 2287;
constexpr double kHalfBandAttenuation = -90.0;
// The polyphase stage from twice to 32 times the rate: the signal at twice the rate stays below
// half its Nyquist frequency, so a short filter with a wide transition (a quarter to three
// quarters of that Nyquist frequency, 80 dB) suffices.
constexpr size_t kPhases = 16;
constexpr size_t kStageTaps = 161;
constexpr double kStageAttenuation = -80.0;
constexpr size_t kRows = (kStageTaps + kPhases - 1) / kPhases;
// Transform size of the half-band stage.
constexpr size_t kFftSize = 16384;

static_assert(kHalfBandTaps % 4 == 3, "the half-band centre must be alone in its phase");
static_assert(TruePeakScanner::kOversampling == 2 * static_cast<int>(kPhases), "two stages make the points");
// Delay of both stages in points: the half-band's centre at twice the rate and the polyphase
// filter's centre. A whole number of frames keeps the points of frame f at f + (k - 16) / 32.
constexpr size_t kDelayPoints = kPhases * ((kHalfBandTaps - 1) / 2) + (kStageTaps - 1) / 2;
static_assert(kDelayPoints % 32 == 0 && kDelayPoints / 32 == TruePeakScanner::kDelay, "delay in whole frames");
// The step at twice the rate that starts frame f is 2 f + kFirstHalf: an odd step, so that
// each block of f frames (2 f steps) ends on a finished frame.
constexpr size_t kFirstHalf = kDelayPoints / kPhases - 1;
static_assert(kFirstHalf % 2 == 1, "frames start on odd steps");

double largest_magnitude(const double* v, size_t n)
{
    double m = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const double a = std::fabs(v[i]);
        m = a > m ? a : m;
    }
    return m;
}

}  // namespace

TruePeakScanner::TruePeakScanner(int channels)
{
    half_band_ = fir_design_taps(kFilterLowPass, kHalfBandTaps, 4.0, kHalfBandAttenuation, 1, 0);
    // zero-stuffing halves the level: a gain of 2 (the centre tap becomes 1)
    for (double& h : half_band_)
        h *= 2.0;
    if (!convolution_.prepare(half_band_.data(), kHalfBandTaps, kFftSize))
        throw std::bad_alloc();
    block_frames_ = convolution_.segment() / 2;

    const std::vector<double> h = fir_design_taps(kFilterLowPass, kStageTaps, 2.0 * kPhases, kStageAttenuation, 1, 0);
    phases_.assign(kRows * kPhases, 0.0);
    // phase p of the output after step n: sum over r of h[p + 16 r] * twice[n - r]; the rows run
    // from the oldest sample of the window (r = kRows - 1) to the newest
    for (size_t r = 0; r < kRows; ++r)
        for (size_t p = 0; p < kPhases; ++p) {
            const size_t tap = p + kPhases * r;
            phases_[(kRows - 1 - r) * kPhases + p] = tap < kStageTaps ? h[tap] * static_cast<double>(kPhases) : 0.0;
        }

    channels_.resize(static_cast<size_t>(std::max(channels, 1)));
    for (Channel& c : channels_) {
        c.stuffed.assign(kHalfBandTaps - 1 + 2 * block_frames_, 0.0);
        c.twice.assign(kRows - 1 + 2 * block_frames_, 0.0);
    }
    block_env_.assign(block_frames_, 0.0);
}

void TruePeakScanner::reset()
{
    for (Channel& c : channels_) {
        std::fill(c.stuffed.begin(), c.stuffed.end(), 0.0);
        std::fill(c.twice.begin(), c.twice.end(), 0.0);
        c.half = 0.0;
        c.peak = 0.0;
    }
    fed_ = 0;
    out_ = 0;
}

void TruePeakScanner::run_channel(Channel& c, const double* x, size_t frames, double* envelope, bool first)
{
    constexpr size_t kHistory = kHalfBandTaps - 1;
    double* s = c.stuffed.data() + kHistory;
    for (size_t j = 0; j < frames; ++j) {
        s[2 * j] = x ? x[j] : 0.0;
        s[2 * j + 1] = 0.0;
    }
    double* u = c.twice.data();
    convolution_.run(half_band_.data(), c.stuffed.data(), u + kRows - 1, 2 * frames);

    double v[kPhases];
    double half = c.half, peak = c.peak;
    for (size_t j = 0; j < frames; ++j) {
        // the even step ends the frame that the odd step before it started
        dot_combine_rows(phases_.data(), u + 2 * j, kRows, kPhases, v);
        const double value = std::max(half, largest_magnitude(v, kPhases));
        dot_combine_rows(phases_.data(), u + 2 * j + 1, kRows, kPhases, v);
        half = largest_magnitude(v, kPhases);
        if (out_ + j >= kDelay)
            peak = std::max(peak, value);
        envelope[j] = first ? value : std::max(envelope[j], value);
    }
    c.half = half;
    c.peak = peak;

    std::memmove(c.stuffed.data(), c.stuffed.data() + 2 * frames, kHistory * sizeof(double));
    std::memmove(u, u + 2 * frames, (kRows - 1) * sizeof(double));
}

void TruePeakScanner::process(const double* const* x, size_t frames, double* envelope)
{
    size_t at = 0;
    while (at < frames) {
        const size_t n = std::min(block_frames_, frames - at);
        for (size_t ch = 0; ch < channels_.size(); ++ch)
            run_channel(channels_[ch], x ? x[ch] + at : nullptr, n, block_env_.data(), ch == 0);
        if (envelope)
            std::memcpy(envelope + at, block_env_.data(), n * sizeof(double));
        out_ += n;
        if (x)
            fed_ += n;
        at += n;
    }
}

void TruePeakScanner::flush(double* envelope)
{
    process(nullptr, kDelay, envelope);
}

double TruePeakScanner::peak() const
{
    double p = 0.0;
    for (const Channel& c : channels_)
        p = std::max(p, c.peak);
    return p;
}

double TruePeakScanner::peak_db() const
{
    const double p = peak();
    return p > 0.0 ? 20.0 * std::log10(p) : -HUGE_VAL;
}
