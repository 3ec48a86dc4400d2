#include "dynamics/meter.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

Meter::Meter(int channels)
    : peak_(static_cast<size_t>(channels < 0 ? 0 : channels), 0.0), abs_sum_(peak_.size(), 0.0),
      sq_sum_(peak_.size(), 0.0)
{
}

void Meter::reset()
{
    for (auto* v : {&peak_, &abs_sum_, &sq_sum_})
        std::fill(v->begin(), v->end(), 0.0);
}

void Meter::add_peak(const double* x, size_t count, int ch)
{
    // Eight running maxima side by side (one chain of comparisons would wait on itself); the
    // largest of a set does not depend on the order, and a NaN never wins a comparison, just as
    // in the maximum instruction (a > p ? a : p).
    double p = peak_[static_cast<size_t>(ch)];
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
    peak_[static_cast<size_t>(ch)] = p;
}

void Meter::add_abs(const double* x, size_t count, int ch)
{
    double s = abs_sum_[static_cast<size_t>(ch)];
    for (size_t i = 0; i < count; ++i)
        s += std::fabs(x[i]);
    abs_sum_[static_cast<size_t>(ch)] = s;
}

void Meter::add_sq(const double* x, size_t count, int ch)
{
    double s = sq_sum_[static_cast<size_t>(ch)];
    for (size_t i = 0; i < count; ++i)
        s += x[i] * x[i];
    sq_sum_[static_cast<size_t>(ch)] = s;
}
