#include "dynamics/true_peak.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "filters/dot_product.h"
#include "filters/fir_design.h"

namespace {

// The half-band stage to twice the rate: its transition, centred on the input's Nyquist
// frequency, runs from 0.99953 to 1.00047 of it (images of the passband fall beyond), with a
// Kaiser window of 70 dB. Length 4 k - 1: the centre tap is alone in its phase. The reading
// departs from the ideal reconstruction's where the signal is rich near the Nyquist frequency
// (noise, clipping), by about the square root of the transition's width: at this length by
// less than 0.01 dB on such programme.
constexpr size_t kHalfBandTaps = 18303;
constexpr double kHalfBandAttenuation = -70.0;
// The polyphase stage from twice to 32 times the rate: the signal at twice the rate stays below
// the input's Nyquist frequency and its first image starts at three times that, so a short
// filter whose transition fills the gap (80 dB) suffices.
constexpr size_t kPhases = 16;
constexpr size_t kStageTaps = 161;
constexpr double kStageAttenuation = -80.0;
// Samples of the twice-rate signal under one phase, and under the two steps of a frame.
constexpr size_t kRows = (kStageTaps + kPhases - 1) / kPhases;
constexpr size_t kFrameRows = kRows + 1;
// Without an envelope only the peak counts: the points of every fourth phase (eight a frame) are
// computed for four frames in one pass, and all 32 points only of the frames whose eight come
// near the peak so far. Between two of the eight the reconstruction (band-limited to the input's
// Nyquist frequency) rises at most (pi / 16)^2 / 2 of its largest magnitude above the larger
// of them: 1.93 %; a frame within 3 % is computed in full.
constexpr size_t kCoarse = 8;
constexpr size_t kCoarseFrames = 4;
constexpr size_t kCoarseRows = kFrameRows + 2 * (kCoarseFrames - 1);
constexpr double kNearPeak = 0.97;
// The coarse points of four frames combine kCoarseRows samples of the twice-rate signal: none
// of them exceeds the largest of those samples times the largest sum of magnitudes of a coarse
// point's weights (and the twice-rate sample the frames also read is one of those samples).
// Where that bound stays under the threshold no coarse point is computed. The margin covers
// the rounding of the combination's sums of kCoarseRows products.
constexpr double kBoundMargin = 1.0 + 1e-9;

// Transform size of the half-band stage.
constexpr size_t kFftSize = 65536;

static_assert(kHalfBandTaps % 4 == 3, "the half-band centre must be alone in its phase");
static_assert(TruePeakScanner::kOversampling == 2 * static_cast<int>(kPhases), "two stages make the points");
// Delay of both stages in points: the half-band's centre at twice the rate and the polyphase
// filter's centre. A whole number of frames keeps the points of frame f at f + (k - 16) / 32.
constexpr size_t kDelayPoints = kPhases * ((kHalfBandTaps - 1) / 2) + (kStageTaps - 1) / 2;
static_assert(kDelayPoints % 32 == 0 && kDelayPoints / 32 == TruePeakScanner::kDelay, "delay in whole frames");
// The step at twice the rate that starts frame f is 2 f + kFirstHalf: an odd step, so that
// each block of f frames (2 f steps) ends on a finished frame.
constexpr size_t kFirstHalf = kDelayPoints / kPhases - 1;
static_assert(kFirstHalf % 2 == 1 && kFirstHalf == 2 * TruePeakScanner::kDelay - 1, "frames start on odd steps");

// The largest magnitude of the 32 points of a frame, in four independent chains.
double largest_magnitude(const double* v)
{
    double m[4] = {0.0, 0.0, 0.0, 0.0};
    for (size_t i = 0; i < 32; i += 4)
        for (size_t k = 0; k < 4; ++k) {
            const double a = std::fabs(v[i + k]);
            m[k] = m[k] < a ? a : m[k];
        }
    const double l = m[0] < m[1] ? m[1] : m[0], r = m[2] < m[3] ? m[3] : m[2];
    return l < r ? r : l;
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
    // phase p of the output after step m: sum over r of h[p + 16 r] * twice[m - r]. A frame is
    // an odd step m and the even step m + 1 after it: its 32 points are one combination of the
    // rows of kFrameRows samples twice[m + 1 - kRows .. m + 1], oldest first; row i holds the
    // odd step's phases, then the even step's
    const auto tap = [&h](size_t p, size_t r) {
        const size_t k = p + kPhases * r;
        return r < kRows && k < kStageTaps ? h[k] * static_cast<double>(kPhases) : 0.0;
    };
    phases_.assign(kFrameRows * 2 * kPhases, 0.0);
    for (size_t i = 0; i < kFrameRows; ++i)
        for (size_t p = 0; p < kPhases; ++p) {
            double* row = phases_.data() + i * 2 * kPhases;
            if (i < kRows)
                row[p] = tap(p, kRows - 1 - i);
            if (i > 0)
                row[kPhases + p] = tap(p, kRows - i);
        }

    // the coarse points of four frames: frame q's window starts 2 q rows further on
    coarse_.assign(kCoarseRows * kCoarseFrames * kCoarse, 0.0);
    for (size_t q = 0; q < kCoarseFrames; ++q)
        for (size_t i = 0; i < kFrameRows; ++i)
            for (size_t k = 0; k < kCoarse; ++k)
                coarse_[(i + 2 * q) * kCoarseFrames * kCoarse + q * kCoarse + k] =
                    phases_[i * 2 * kPhases + k * (2 * kPhases / kCoarse)];

    double largest_sum = 1.0;
    for (size_t k = 0; k < kCoarseFrames * kCoarse; ++k) {
        double sum = 0.0;
        for (size_t i = 0; i < kCoarseRows; ++i)
            sum += std::fabs(coarse_[i * kCoarseFrames * kCoarse + k]);
        largest_sum = std::max(largest_sum, sum);
    }
    coarse_bound_ = largest_sum * kBoundMargin;

    channels_.resize(static_cast<size_t>(std::max(channels, 1)));
    for (Channel& c : channels_) {
        c.stuffed.assign(kHalfBandTaps - 1 + 2 * block_frames_, 0.0);
        for (std::vector<double>& t : c.twice)
            t.assign(kRows + 2 * block_frames_ + 2 * kCoarseFrames, 0.0);
    }
    block_env_.assign(block_frames_, 0.0);
}

void TruePeakScanner::reset()
{
    for (Channel& c : channels_) {
        std::fill(c.stuffed.begin(), c.stuffed.end(), 0.0);
        for (std::vector<double>& t : c.twice)
            std::fill(t.begin(), t.end(), 0.0);
        c.peak = 0.0;
    }
    fed_ = 0;
    out_ = 0;
    pending_ = 0;
    area_ = 0;
    area_frames_ = 0;
}

void TruePeakScanner::stuff(Channel& c, const double* x, size_t at, size_t frames)
{
    double* s = c.stuffed.data() + (kHalfBandTaps - 1) + 2 * at;
    for (size_t j = 0; j < frames; ++j) {
        s[2 * j] = x ? x[j] : 0.0;
        s[2 * j + 1] = 0.0;
    }
}

TruePeakScanner::Block TruePeakScanner::convolve()
{
    constexpr size_t kHistory = kHalfBandTaps - 1;
    const Block b{1 - area_, pending_, out_};
    for (Channel& c : channels_) {
        // twice[kRows + i] is step 2 F + i of the twice-rate signal, F the frames before this
        // block; the history before it is the end of the last block's area
        double* u = c.twice[static_cast<size_t>(b.area)].data();
        std::memcpy(u, c.twice[static_cast<size_t>(area_)].data() + 2 * area_frames_, kRows * sizeof(double));
        convolution_.run(half_band_.data(), c.stuffed.data(), u + kRows, 2 * b.frames);
        std::memmove(c.stuffed.data(), c.stuffed.data() + 2 * b.frames, kHistory * sizeof(double));
    }
    area_ = b.area;
    area_frames_ = b.frames;
    out_ += b.frames;
    pending_ = 0;
    return b;
}

void TruePeakScanner::envelope_channel(const Block& b, size_t ch, double* envelope, bool first)
{
    Channel& c = channels_[ch];
    const double* u = c.twice[static_cast<size_t>(b.area)].data();
    double v[2 * kPhases];
    double peak = c.peak;
    for (size_t j = 0; j < b.frames; ++j) {
        // steps 2 F + 2 j - 1 and 2 F + 2 j: the frame F + j - kDelay
        dot_combine_rows(phases_.data(), u + 2 * j, kFrameRows, 2 * kPhases, v);
        const double value = largest_magnitude(v);
        if (b.first + j >= kDelay)
            peak = std::max(peak, value);
        envelope[j] = first ? value : std::max(envelope[j], value);
    }
    c.peak = peak;
}

double TruePeakScanner::scan(const Block& b, int ch, size_t from, size_t to, double floor) const
{
    const double* u = channels_[static_cast<size_t>(ch)].twice[static_cast<size_t>(b.area)].data();
    // the frames before the signal do not count
    if (b.first < kDelay)
        from = std::max(from, std::min(b.frames, kDelay - b.first));
    double peak = floor;
    double v[2 * kPhases];
    double w[kCoarseFrames * kCoarse];
    for (size_t j = from; j < to; j += kCoarseFrames) {
        // the largest magnitude of the samples the four frames' coarse points combine
        double largest = 0.0;
        for (size_t i = 0; i < kCoarseRows; ++i) {
            const double a = std::fabs(u[2 * j + i]);
            largest = largest < a ? a : largest;
        }
        if (largest * coarse_bound_ < kNearPeak * peak)
            continue;
        dot_combine_rows(coarse_.data(), u + 2 * j, kCoarseRows, kCoarseFrames * kCoarse, w);
        for (size_t q = 0; q < kCoarseFrames && j + q < to; ++q) {
            // the frame's eight points and the first of the next (the twice-rate sample there)
            double near = std::fabs(u[2 * (j + q) + kRows - 4]);
            for (size_t k = 0; k < kCoarse; ++k) {
                const double a = std::fabs(w[q * kCoarse + k]);
                near = near < a ? a : near;
            }
            if (near >= kNearPeak * peak) {
                dot_combine_rows(phases_.data(), u + 2 * (j + q), kFrameRows, 2 * kPhases, v);
                peak = std::max(peak, largest_magnitude(v));
            }
        }
    }
    return peak;
}

void TruePeakScanner::run_pending(double* envelope)
{
    const Block b = convolve();
    for (size_t ch = 0; ch < channels_.size(); ++ch)
        if (envelope)
            envelope_channel(b, ch, envelope, ch == 0);
        else
            channels_[ch].peak = scan(b, static_cast<int>(ch), 0, b.frames, channels_[ch].peak);
}

void TruePeakScanner::put(const double* const* x, size_t frames, size_t at)
{
    for (size_t ch = 0; ch < channels_.size(); ++ch)
        stuff(channels_[ch], x ? x[ch] + at : nullptr, pending_, frames);
    pending_ += frames;
    if (x)
        fed_ += frames;
}

void TruePeakScanner::process(const double* const* x, size_t frames, double* envelope)
{
    if (envelope && pending_ > 0)
        run_pending(nullptr);
    size_t at = 0;
    while (at < frames) {
        // without an envelope a block fills up before it runs
        const size_t n = std::min(room(), frames - at);
        put(x, n, at);
        if (envelope) {
            run_pending(block_env_.data());
            std::memcpy(envelope + at, block_env_.data(), n * sizeof(double));
        } else if (pending_ == block_frames_) {
            run_pending(nullptr);
        }
        at += n;
    }
}

void TruePeakScanner::flush(double* envelope)
{
    process(nullptr, kDelay, envelope);
    if (pending_ > 0)
        run_pending(nullptr);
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
