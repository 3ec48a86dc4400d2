#include "io/sample_codec_kernels.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#define TONEKIT2_X86 1
#include <emmintrin.h>

#include "io/sample_codec_x86.h"
#endif

#ifdef TONEKIT2_X86
namespace {

// integer_sample on two samples at once (clipping, the NaN rule and the count alike): the
// comparisons with NaN are false, so a NaN is neither clipped nor counted and becomes 0.
// `over` counts clipped samples in its two 64-bit lanes.
template <bool HalfStep>
inline __m128i integer_pair(__m128d x, double f, double clip, __m128i& over)
{
    const __m128d hi = _mm_cmpgt_pd(x, _mm_set1_pd(f));
    const __m128d lo = _mm_cmplt_pd(x, _mm_set1_pd(-f));
    __m128d y = _mm_and_pd(_mm_cmpord_pd(x, x), x);
    y = _mm_or_pd(_mm_andnot_pd(hi, y), _mm_and_pd(hi, _mm_set1_pd(clip)));
    y = _mm_or_pd(_mm_andnot_pd(lo, y), _mm_and_pd(lo, _mm_set1_pd(-clip)));
    over = _mm_sub_epi64(over, _mm_castpd_si128(_mm_or_pd(hi, lo)));
    if (HalfStep) {
        // floor(y + 0.5) as round_half_up computes it: truncate, then one down where that rose
        const __m128d v = _mm_add_pd(y, _mm_set1_pd(0.5));
        const __m128d t = _mm_cvtepi32_pd(_mm_cvttpd_epi32(v));
        y = _mm_sub_pd(t, _mm_and_pd(_mm_cmpgt_pd(t, v), _mm_set1_pd(1.0)));
    }
    return _mm_cvttpd_epi32(y);
}

// Four samples at a time, then one after the other.
template <void (*Put)(uint8_t*, int32_t), size_t W, bool HalfStep>
struct PackedSse2 {
    static uint32_t run(const double* a, const double* b, size_t frames, uint8_t* p, double f)
    {
        const double clip = f - 1.0;
        size_t j = 0;
        __m128i count = _mm_setzero_si128();
        if (!b) {
            for (; j + 4 <= frames; j += 4) {
                const __m128i x0 = integer_pair<HalfStep>(_mm_loadu_pd(a + j), f, clip, count);
                const __m128i x1 = integer_pair<HalfStep>(_mm_loadu_pd(a + j + 2), f, clip, count);
                store_four<W>(p + W * j, _mm_unpacklo_epi64(x0, x1));
            }
        } else {
            for (; j + 2 <= frames; j += 2) {
                const __m128i l = integer_pair<HalfStep>(_mm_loadu_pd(a + j), f, clip, count);
                const __m128i r = integer_pair<HalfStep>(_mm_loadu_pd(b + j), f, clip, count);
                store_four<W>(p + 2 * W * j, _mm_unpacklo_epi32(l, r));
            }
        }
        uint64_t lanes[2];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), count);
        uint32_t over = static_cast<uint32_t>(lanes[0] + lanes[1]);
        encode_packed_from<Put, W, HalfStep>(a, b, j, frames, p, f, over);
        return over;
    }
};

// Four values at a time, then one after the other.
template <bool HalfStep>
struct ValuesSse2 {
    static uint32_t run(const double* x, size_t n, int32_t* out, double f)
    {
        const double clip = f - 1.0;
        size_t i = 0;
        __m128i count = _mm_setzero_si128();
        for (; i + 4 <= n; i += 4) {
            const __m128i v0 = integer_pair<HalfStep>(_mm_loadu_pd(x + i), f, clip, count);
            const __m128i v1 = integer_pair<HalfStep>(_mm_loadu_pd(x + i + 2), f, clip, count);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi64(v0, v1));
        }
        uint64_t lanes[2];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), count);
        uint32_t over = static_cast<uint32_t>(lanes[0] + lanes[1]);
        encode_values_from<HalfStep>(x, i, n, out, f, over);
        return over;
    }
};

}  // namespace
#endif

CodecKernels codec_kernels_sse2(CodecKernels below)
{
#ifdef TONEKIT2_X86
    below.encode_packed = encode_packed_as<PackedSse2>;
    below.encode_values = encode_values_as<ValuesSse2>;
#endif
    return below;
}
