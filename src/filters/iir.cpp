#include "filters/iir.h"

#include <cmath>

#include "filters/fir_design.h"

namespace {

// Histories as shift registers, newest first: xh[k] and yh[k] hold the input and output of
// k + 1 samples ago.
struct IirInstance {
    uint32_t order = 0;
    double ff[kIirMaxOrder + 1] = {};
    double fb[kIirMaxOrder + 1] = {};
    double xh[kIirMaxOrder] = {};
    double yh[kIirMaxOrder] = {};
};

IirInstance g_iir[kIirUses * kIirChannels];

IirInstance* instance(int use, int ch)
{
    if (use < 0 || use >= kIirUses || ch < 0 || ch >= kIirChannels)
        return nullptr;
    return &g_iir[use * kIirChannels + ch];
}

// A history this small is far below any sample the encoders keep; left alone, a decay into
// silence would go on in subnormal numbers, which many processors handle very slowly.
constexpr double kFlushBelow = 1e-200;

void flush_tiny_history(IirInstance& f)
{
    for (uint32_t k = 0; k < f.order; ++k)
        if (std::fabs(f.xh[k]) >= kFlushBelow || std::fabs(f.yh[k]) >= kFlushBelow)
            return;
    for (uint32_t k = 0; k < f.order; ++k)
        f.xh[k] = f.yh[k] = 0.0;
}

// The filter loop for order N over C instances at once (the channels of one use): their
// recursions are independent, so the processor overlaps them. The histories live in local
// arrays that the compiler keeps in registers. Terms are summed as acc = x ff[0], then
// ff[k+1] x[n-k-1] and fb[k+1] y[n-k-1] for k = 0 .. N-1, whatever N and C are, so every
// loop gives the same results.
template <uint32_t N, int C>
void run_kernel(IirInstance* const* f, double* const* x, size_t n)
{
    double b[C][N + 1], a[C][N + 1], xh[C][N], yh[C][N];
    for (int c = 0; c < C; ++c)
        for (uint32_t k = 0; k <= N; ++k) {
            b[c][k] = f[c]->ff[k];
            a[c][k] = f[c]->fb[k];
            if (k < N) {
                xh[c][k] = f[c]->xh[k];
                yh[c][k] = f[c]->yh[k];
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
            f[c]->xh[k] = xh[c][k];
            f[c]->yh[k] = yh[c][k];
        }
        flush_tiny_history(*f[c]);
    }
}

template <int C>
void run_same_order(IirInstance* const* f, double* const* x, size_t n)
{
    switch (f[0]->order) {
    case 1:
        run_kernel<1, C>(f, x, n);
        break;
    case 2:
        run_kernel<2, C>(f, x, n);
        break;
    default:
        run_kernel<4, C>(f, x, n);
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

bool iir_store(uint32_t order, const double* ff, const double* fb, int use, int ch)
{
    IirInstance* f = instance(use, ch);
    if (!f || (order != 1 && order != 2 && order != 4))
        return false;
    *f = IirInstance{};
    f->order = order;
    for (uint32_t k = 0; k <= order; ++k) {
        f->ff[k] = ff[k];
        f->fb[k] = fb[k];
    }
    iir_reset_all();
    return true;
}

void iir_run(double* x, size_t count, int use, int ch)
{
    IirInstance* f = instance(use, ch);
    if (!f || f->order == 0 || count == 0)
        return;
    run_same_order<1>(&f, &x, count);
}

void iir_run_channels(double* const* x, int channels, size_t count, int use)
{
    int ch = 0;
    if (channels >= 2) {
        IirInstance* pair[2] = {instance(use, 0), instance(use, 1)};
        if (pair[0] && pair[1] && pair[0]->order != 0 && pair[0]->order == pair[1]->order && count != 0) {
            run_same_order<2>(pair, x, count);
            ch = 2;
        }
    }
    for (; ch < channels; ++ch)
        iir_run(x[ch], count, use, ch);
}

void iir_reset_all()
{
    for (IirInstance& f : g_iir)
        for (uint32_t k = 0; k < kIirMaxOrder; ++k)
            f.xh[k] = f.yh[k] = 0.0;
}

uint32_t iir_order_of(int use, int ch)
{
    const IirInstance* f = instance(use, ch);
    return f ? f->order : 0;
}

const double* iir_ff_of(int use, int ch)
{
    const IirInstance* f = instance(use, ch);
    return f ? f->ff : nullptr;
}

const double* iir_fb_of(int use, int ch)
{
    const IirInstance* f = instance(use, ch);
    return f ? f->fb : nullptr;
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

bool iir_butterworth_init(uint32_t type, double f1, double f2, double fs, int use, int ch)
{
    double ff[kIirMaxOrder + 1] = {};
    double fb[kIirMaxOrder + 1] = {};
    const uint32_t order = butterworth_design(type, f1, f2, fs, ff, fb);
    return order != 0 && iir_store(order, ff, fb, use, ch);
}
