#include "stage/channel_buffers_kernels.h"

#if defined(__x86_64__) || defined(__i386__)
#define TONEKIT2_X86 1
#include <emmintrin.h>
#endif

#ifdef TONEKIT2_X86
namespace {

// Eight running maxima side by side (one chain of comparisons would wait on itself); the
// largest of a set does not depend on the order, and a NaN never wins a comparison, just as
// in the maximum instruction (a > p ? a : p).
double peak_sse2(const double* x, size_t count, double p)
{
    size_t i = 0;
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
    for (; i < count; ++i) {
        const double a = __builtin_fabs(x[i]);
        p = a > p ? a : p;
    }
    return p;
}

}  // namespace
#endif

ChannelKernels channel_kernels_sse2(ChannelKernels below)
{
#ifdef TONEKIT2_X86
    below.peak = peak_sse2;
#endif
    return below;
}
