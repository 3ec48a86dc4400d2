#include "dynamics/meter.h"

#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

double g_peak[2] = {0.0, 0.0};
double g_abs_sum[2] = {0.0, 0.0};
double g_sq_sum[2] = {0.0, 0.0};

void get_pair(const double (&from)[2], double out[2])
{
    out[0] = from[0];
    out[1] = from[1];
}

}  // namespace

void meter_reset()
{
    g_peak[0] = g_peak[1] = 0.0;
    g_abs_sum[0] = g_abs_sum[1] = 0.0;
    g_sq_sum[0] = g_sq_sum[1] = 0.0;
}

void meter_peak_add(const double* x, size_t count, int ch)
{
    // Eight running maxima side by side (one chain of comparisons would wait on itself); the
    // largest of a set does not depend on the order, and a NaN never wins a comparison, just as
    // in the maximum instruction (a > p ? a : p).
    double p = g_peak[ch];
    size_t i = 0;
#if defined(__SSE2__)
    const __m128d sign = _mm_set1_pd(-0.0);
    __m128d m[4] = {_mm_set1_pd(p), _mm_set1_pd(p), _mm_set1_pd(p), _mm_set1_pd(p)};
    for (; i + 8 <= count; i += 8)
        for (int k = 0; k < 4; ++k)
            m[k] = _mm_max_pd(_mm_andnot_pd(sign, _mm_loadu_pd(x + i + 2 * k)), m[k]);
    double lanes[8];
    for (int k = 0; k < 4; ++k)
        _mm_storeu_pd(lanes + 2 * k, m[k]);
    for (double a : lanes)
        p = a > p ? a : p;
#endif
    for (; i < count; ++i) {
        const double a = std::fabs(x[i]);
        p = a > p ? a : p;
    }
    g_peak[ch] = p;
}

void meter_abs_add(const double* x, size_t count, int ch)
{
    double s = g_abs_sum[ch];
    for (size_t i = 0; i < count; ++i)
        s += std::fabs(x[i]);
    g_abs_sum[ch] = s;
}

void meter_sq_add(const double* x, size_t count, int ch)
{
    double s = g_sq_sum[ch];
    for (size_t i = 0; i < count; ++i)
        s += x[i] * x[i];
    g_sq_sum[ch] = s;
}

void meter_get_peak(double out[2])
{
    get_pair(g_peak, out);
}

void meter_get_abs_sum(double out[2])
{
    get_pair(g_abs_sum, out);
}

void meter_get_sq_sum(double out[2])
{
    get_pair(g_sq_sum, out);
}
