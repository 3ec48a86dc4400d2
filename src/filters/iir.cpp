#include "filters/iir.h"

#include <algorithm>
#include <cmath>

#include "filters/fir_design.h"

namespace {

// A history this small is far below any sample the encoders keep; left alone, a decay into
// silence would go on in subnormal numbers, which many processors handle very slowly.
constexpr double kFlushBelow = 1e-200;

void flush_tiny_history(IirFilter::History& h, uint32_t order)
{
    for (uint32_t k = 0; k < order; ++k)
        if (std::fabs(h.xh[k]) >= kFlushBelow || std::fabs(h.yh[k]) >= kFlushBelow)
            return;
    for (uint32_t k = 0; k < order; ++k)
        h.xh[k] = h.yh[k] = 0.0;
}

// The filter loop for order N over C channels at once: their
// recursions are independent, so the processor overlaps them. The histories and the channels'
// arrays live in local arrays that the compiler keeps in registers. Terms are summed as acc = x ff[0], then
// ff[k+1] x[n-k-1] and fb[k+1] y[n-k-1] for k = 0 .. N-1, whatever N and C are, so every
// loop gives the same results.
template <uint32_t N, int C>
void run_kernel(const IirDesign& d, IirFilter::History* const* h, double* const* channels, size_t n)
{
    double b[C][N + 1], a[C][N + 1], xh[C][N], yh[C][N];
    double* x[C];
    for (int c = 0; c < C; ++c) {
        x[c] = channels[c];
        for (uint32_t k = 0; k <= N; ++k) {
            b[c][k] = d.ff[k];
            a[c][k] = d.fb[k];
            if (k < N) {
                xh[c][k] = h[c]->xh[k];
                yh[c][k] = h[c]->yh[k];
            }
        }
    }
    for (size_t i = 0; i < n; ++i)
        for (int c = 0; c < C; ++c) {
            const double in = x[c][i];
            double acc = in * b[c][0];
            for (uint32_t k = 0; k < N; ++k) {
                acc += b[c][k + 1] * xh[c][k];
                acc += a[c][k + 1] * yh[c][k];
            }
            for (uint32_t k = N - 1; k > 0; --k) {
                xh[c][k] = xh[c][k - 1];
                yh[c][k] = yh[c][k - 1];
            }
            xh[c][0] = in;
            yh[c][0] = acc;
            x[c][i] = acc;
        }
    for (int c = 0; c < C; ++c) {
        for (uint32_t k = 0; k < N; ++k) {
            h[c]->xh[k] = xh[c][k];
            h[c]->yh[k] = yh[c][k];
        }
        flush_tiny_history(*h[c], N);
    }
}

template <int C>
void run_order(const IirDesign& d, IirFilter::History* const* h, double* const* x, size_t n)
{
    switch (d.order) {
    case 1:
        run_kernel<1, C>(d, h, x, n);
        break;
    case 2:
        run_kernel<2, C>(d, h, x, n);
        break;
    default:
        run_kernel<4, C>(d, h, x, n);
        break;
    }
}

}  // namespace

void iir_normalise(const double* num, const double* den, uint32_t order, double* ff, double* fb)
{
    const double d0 = den[0];
    for (uint32_t k = 0; k <= order; ++k) {
        ff[k] = num[k] / d0;
        fb[k] = den[k] / d0;
    }
}

IirFilter::IirFilter(const IirDesign& design, int channels)
{
    if (design.order != 1 && design.order != 2 && design.order != 4)
        return;
    design_.order = design.order;
    for (uint32_t k = 0; k <= design.order; ++k) {
        design_.ff[k] = design.ff[k];
        design_.fb[k] = design.fb[k];
    }
    history_.resize(channels > 0 ? static_cast<size_t>(channels) : 0);
}

void IirFilter::run(double* x, size_t count, int ch)
{
    if (design_.order == 0 || count == 0 || ch < 0 || ch >= channels())
        return;
    History* h = &history_[ch];
    run_order<1>(design_, &h, &x, count);
}

void IirFilter::run_channels(double* const* x, int channels, size_t count)
{
    int ch = 0;
    if (design_.order != 0 && count != 0)
        for (; ch + 2 <= std::min(channels, this->channels()); ch += 2) {
            History* pair[2] = {&history_[ch], &history_[ch + 1]};
            run_order<2>(design_, pair, x + ch, count);
        }
    for (; ch < channels; ++ch)
        run(x[ch], count, ch);
}

void IirFilter::reset()
{
    for (History& h : history_)
        h = History{};
}

uint32_t butterworth_design(uint32_t type, double f1, double f2, double fs, double* ff, double* fb)
{
    // one pole pair (k = 1) of the order-2 prototype: cp = cos((2k - 1) pi / (2n))
    const double cp = std::cos(kIirTwoPi / 8.0);
    double num[kIirMaxOrder + 1] = {};
    double den[kIirMaxOrder + 1] = {};

    if (type == kFilterBandPass) {
        const double t1 = std::tan(kIirTwoPi * f1 / (2.0 * fs));
        const double t2 = std::tan(kIirTwoPi * f2 / (2.0 * fs));
        const double p = t1 * t2;
        const double d = t2 - t1;
        const double cd = cp * d;
        den[0] = (p + 1) * (p + 1) + 2 * cd * (p + 1) + d * d;
        den[1] = -4 * (p - 1) * (p + 1) - 4 * (p - 1) * cd;
        den[2] = 2 * d * d - 4 * (p - 1) * (p - 1) - 2 * (p + 1) * (p + 1);
        den[3] = 4 * (p - 1) * (cd - (p + 1));
        den[4] = (2 * cd - (p + 1)) * (p + 1) - d * d;
        num[0] = d * d;
        num[2] = -2 * d * d;
        num[4] = d * d;
        iir_normalise(num, den, 4, ff, fb);
        return 4;
    }
    if (type != kFilterLowPass && type != kFilterHighPass)
        return 0;

    const double t = std::tan(kIirTwoPi * f1 / (2.0 * fs));
    den[0] = (2 * cp + t) * t + 1;
    den[1] = 2 * (1 - t * t);
    den[2] = 2 * cp * t - 1 - t * t;
    if (type == kFilterLowPass) {
        num[0] = t * t;
        num[1] = 2 * t * t;
        num[2] = t * t;
    } else if (t == 0.0) {
        // a high-pass at 0 Hz is the identity; stored as such rather than as (1 - z^-1)^2 over
        // itself, whose double pole at z = 1 would let rounding errors grow without bound
        num[0] = den[0] = 1.0;
        den[1] = den[2] = 0.0;
    } else {
        num[0] = 1;
        num[1] = -2;
        num[2] = 1;
    }
    iir_normalise(num, den, 2, ff, fb);
    return 2;
}

IirDesign butterworth(uint32_t type, double f1, double f2, double fs)
{
    IirDesign d;
    d.order = butterworth_design(type, f1, f2, fs, d.ff, d.fb);
    return d;
}
