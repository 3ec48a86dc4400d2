#include "dynamics/dither.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "io/sample_codec.h"

namespace {

constexpr int kTaps = DitherShaper::kTaps;

// Error-feedback coefficients c0..c23: c0 weighs the error of the previous sample, c23 the
// error 24 samples back. The quantisation noise reaches the output shaped by
// 1 + sum c_j z^-(j+1): -5.8 dB at 0 Hz, about -30 dB near 3 kHz, +24.5 dB at half the rate.
constexpr double kCoef[kTaps] = {
    -2.400756,  3.3612296,  -3.8533006, 3.9421514,  -2.8353258, 1.3603217,  -0.1321115, -0.6898958,
    1.1006814,  -0.8052982, 0.3388205,  0.0971337,  -0.3287556, 0.401217,   -0.2229419, 0.0529483,
    0.1068104,  -0.1383153, 0.1361076,  -0.0392093, -0.0053122, 0.065048,   -0.0421644, 0.0450175,
};

// An amplitude beyond this would overflow amp x 4294967295; every sample is clipped noise long
// before, so larger amplitudes act as this one.
constexpr double kMaxAmp = 1e298;
// Input samples are held inside this bound (a NaN counts as 0), so that x + d stays finite and
// no NaN can enter the error history and silence the rest of the run.
constexpr double kMaxSample = 1e300;

// Triangular dither values are drawn this many at a time, ahead of the feedback loop.
constexpr size_t kChunk = 256;

double bounded(double x)
{
    if (std::fabs(x) <= kMaxSample)
        return x;
    if (std::isnan(x))
        return 0.0;
    return x > 0 ? kMaxSample : -kMaxSample;
}

}  // namespace

struct DitherShaper::Lane {
    double* e;
    int k;
    double newest;  // e[k + 1], kept in a register
};

// One sample of one channel's feedback loop. The step from one sample's error to the next
// sample's shaping term is serial; the 23 older terms do not depend on the previous sample and
// are summed first, in four partial sums, and c0 x the newest error is added last.
inline double DitherShaper::shape_one(Lane& l, double x, double d)
{
    const double* h = l.e + l.k + 1;  // h[j]: the error j + 1 samples back
    double a0 = kCoef[1] * h[1], a1 = kCoef[2] * h[2], a2 = kCoef[3] * h[3], a3 = kCoef[4] * h[4];
    for (int j = 5; j + 3 < kTaps; j += 4) {
        a0 += kCoef[j] * h[j];
        a1 += kCoef[j + 1] * h[j + 1];
        a2 += kCoef[j + 2] * h[j + 2];
        a3 += kCoef[j + 3] * h[j + 3];
    }
    a0 += kCoef[kTaps - 3] * h[kTaps - 3];
    a1 += kCoef[kTaps - 2] * h[kTaps - 2];
    a2 += kCoef[kTaps - 1] * h[kTaps - 1];
    const double s = -(((a0 + a1) + (a2 + a3)) + kCoef[0] * l.newest);
    const double y = bounded(x) + (d + s);
    const double err = y - round_half_up(y);
    l.e[l.k] = err;
    l.e[l.k + kTaps] = err;
    l.k = l.k == 0 ? kTaps - 1 : l.k - 1;
    l.newest = err;
    return y;
}

DitherShaper::Lane DitherShaper::lane_of(int ch)
{
    ErrorRing& r = rings_[static_cast<size_t>(ch)];
    return Lane{r.e, r.k, r.e[r.k + 1]};
}

DitherShaper::DitherShaper(int channels, size_t pair_frames)
    : rings_(static_cast<size_t>(channels < 1 ? 1 : channels)), first_(channels == 2 ? pair_frames : 0, 0.0)
{
}

void DitherShaper::seed(uint32_t seed)
{
    mt_.seed(seed);
}

uint32_t DitherShaper::next()
{
    return mt_();
}

void DitherShaper::reset()
{
    for (ErrorRing& r : rings_)
        r = ErrorRing{};
}

void DitherShaper::draw(double* d, size_t n, double amp)
{
    size_t i = 0;
    while (i < n) {
        const uint32_t* r;
        const size_t got = mt_.ready(r, 2 * (n - i));
        const size_t pairs = got / 2;
        if (pairs == 0) {
            // one number left before the refill: the pair straddles it
            const int64_t r1 = static_cast<int64_t>(mt_());
            const int64_t r2 = static_cast<int64_t>(mt_());
            d[i++] = amp * static_cast<double>(r1 - r2) / 4294967295.0;
            continue;
        }
        for (size_t k = 0; k < pairs; ++k) {
            const int64_t r1 = static_cast<int64_t>(r[2 * k]);
            const int64_t r2 = static_cast<int64_t>(r[2 * k + 1]);
            d[i + k] = amp * static_cast<double>(r1 - r2) / 4294967295.0;
        }
        mt_.consume(2 * pairs);
        i += pairs;
    }
}

void DitherShaper::process(double* x, size_t count, int ch, double amp)
{
    const double a = std::min(amp, kMaxAmp);
    Lane l = lane_of(ch);
    double d[kChunk];
    for (size_t done = 0; done < count; done += kChunk) {
        const size_t n = std::min(kChunk, count - done);
        draw(d, n, a);
        for (size_t i = 0; i < n; ++i)
            x[done + i] = shape_one(l, x[done + i], d[i]);
    }
    rings_[static_cast<size_t>(ch)].k = l.k;
}

void DitherShaper::process_pair(double* x0, double* x1, size_t count, double amp)
{
    if (first_.size() < count) {
        // without room for channel 0's numbers: one channel after the other, the same result
        process(x0, count, 0, amp);
        process(x1, count, 1, amp);
        return;
    }
    const double a = std::min(amp, kMaxAmp);
    double* d0 = first_.data();
    draw(d0, count, a);
    Lane l0 = lane_of(0), l1 = lane_of(1);
    double d1[kChunk];
    for (size_t done = 0; done < count; done += kChunk) {
        const size_t n = std::min(kChunk, count - done);
        draw(d1, n, a);
        for (size_t i = 0; i < n; ++i) {
            x0[done + i] = shape_one(l0, x0[done + i], d0[done + i]);
            x1[done + i] = shape_one(l1, x1[done + i], d1[i]);
        }
    }
    rings_[0].k = l0.k;
    rings_[1].k = l1.k;
}
