#include "io/sample_codec_kernels.h"

#if defined(__x86_64__) || defined(__i386__)
#define TONEKIT2_X86 1
#include <immintrin.h>

#include "io/sample_codec_x86.h"
#endif

#ifdef TONEKIT2_X86
namespace {

// integer_sample on four samples at once (clipping, the NaN rule and the count alike): the
// ordered comparisons with NaN are false, so a NaN is neither clipped nor counted and becomes 0.
// `over` counts clipped samples in its four 64-bit lanes.
template <bool HalfStep>
inline __m128i integer_quad(__m256d x, double f, double clip, __m256i& over)
{
    const __m256d hi = _mm256_cmp_pd(x, _mm256_set1_pd(f), _CMP_GT_OQ);
    const __m256d lo = _mm256_cmp_pd(x, _mm256_set1_pd(-f), _CMP_LT_OQ);
    __m256d y = _mm256_and_pd(_mm256_cmp_pd(x, x, _CMP_ORD_Q), x);
    y = _mm256_blendv_pd(y, _mm256_set1_pd(clip), hi);
    y = _mm256_blendv_pd(y, _mm256_set1_pd(-clip), lo);
    over = _mm256_sub_epi64(over, _mm256_castpd_si256(_mm256_or_pd(hi, lo)));
    if (HalfStep) {
        // floor(y + 0.5) as round_half_up computes it: truncate, then one down where that rose
        const __m256d v = _mm256_add_pd(y, _mm256_set1_pd(0.5));
        const __m256d t = _mm256_cvtepi32_pd(_mm256_cvttpd_epi32(v));
        y = _mm256_sub_pd(t, _mm256_and_pd(_mm256_cmp_pd(t, v, _CMP_GT_OQ), _mm256_set1_pd(1.0)));
    }
    return _mm256_cvttpd_epi32(y);
}

inline uint32_t lane_sum(__m256i count)
{
    uint64_t lanes[4];
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes), count);
    return static_cast<uint32_t>(lanes[0] + lanes[1] + lanes[2] + lanes[3]);
}

// Eight samples (four frames of two) at a time, then one after the other.
template <void (*Put)(uint8_t*, int32_t), size_t W, bool HalfStep>
struct PackedAvx2 {
    static uint32_t run(const double* a, const double* b, size_t frames, uint8_t* p, double f)
    {
        const double clip = f - 1.0;
        size_t j = 0;
        __m256i count = _mm256_setzero_si256();
        if (!b) {
            for (; j + 8 <= frames; j += 8) {
                store_four<W>(p + W * j, integer_quad<HalfStep>(_mm256_loadu_pd(a + j), f, clip, count));
                store_four<W>(p + W * j + 4 * W, integer_quad<HalfStep>(_mm256_loadu_pd(a + j + 4), f, clip, count));
            }
        } else {
            for (; j + 4 <= frames; j += 4) {
                const __m128i l = integer_quad<HalfStep>(_mm256_loadu_pd(a + j), f, clip, count);
                const __m128i r = integer_quad<HalfStep>(_mm256_loadu_pd(b + j), f, clip, count);
                store_four<W>(p + 2 * W * j, _mm_unpacklo_epi32(l, r));
                store_four<W>(p + 2 * W * j + 4 * W, _mm_unpackhi_epi32(l, r));
            }
        }
        uint32_t over = lane_sum(count);
        encode_packed_from<Put, W, HalfStep>(a, b, j, frames, p, f, over);
        return over;
    }
};

// Eight values at a time, then one after the other.
template <bool HalfStep>
struct ValuesAvx2 {
    static uint32_t run(const double* x, size_t n, int32_t* out, double f)
    {
        const double clip = f - 1.0;
        size_t i = 0;
        __m256i count = _mm256_setzero_si256();
        for (; i + 8 <= n; i += 8) {
            const __m128i v0 = integer_quad<HalfStep>(_mm256_loadu_pd(x + i), f, clip, count);
            const __m128i v1 = integer_quad<HalfStep>(_mm256_loadu_pd(x + i + 4), f, clip, count);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), v0);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 4), v1);
        }
        uint32_t over = lane_sum(count);
        encode_values_from<HalfStep>(x, i, n, out, f, over);
        return over;
    }
};

}  // namespace
#endif

CodecKernels codec_kernels_avx2(CodecKernels below)
{
#ifdef TONEKIT2_X86
    below.encode_packed = encode_packed_as<PackedAvx2>;
    below.encode_values = encode_values_as<ValuesAvx2>;
#endif
    return below;
}
