// The kernels of the sample encoder, one table per instruction set: the plain kernel in
// sample_codec.cpp, the SSE2 kernel in sample_codec_sse2.cpp, built for that set. Included only
// by those files.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "io/byte_order.h"
#include "io/sample_codec.h"

struct CodecKernels {
    // Integer samples of `width` bytes (1, 2, 3 or 4) of frames without padding: channel `a`,
    // and `b` beside it when not null. Clips, counts and rounds as integer_sample; returns the
    // count of clipped samples.
    uint32_t (*encode_packed)(const double* a, const double* b, size_t frames, uint8_t* p, double f, size_t width,
                              bool half_step);
    // The integer values of `n` samples of one channel into `out`, clipped, counted and rounded
    // as integer_sample; returns the count of clipped samples.
    uint32_t (*encode_values)(const double* x, size_t n, int32_t* out, double f, bool half_step);
};

CodecKernels codec_kernels_plain();
// Each replaces the kernels of `below` that its instruction set has.
CodecKernels codec_kernels_sse2(CodecKernels below);
CodecKernels codec_kernels_avx2(CodecKernels below);

// Internal to each file that includes this, so each copy keeps its file's instruction set.
namespace {

// Integer output: clip beyond full scale to full scale - 1 (counted), then the half step
// (rounding to nearest) or truncation toward zero. A NaN has no value to convert and becomes 0,
// uncounted. After the clip every value lies within +-2147483647.5, so the truncation to 32
// bits equals the one to 64.
template <bool HalfStep>
inline int32_t integer_sample(double x, double f, double clip, uint32_t& over)
{
    over += std::fabs(x) > f;
    double y = x > f ? clip : x;
    y = x < -f ? -clip : y;
    y = x == x ? y : 0.0;
    if (HalfStep)
        y = round_half_up(y);
    return static_cast<int32_t>(y);
}

inline void put_u8(uint8_t* p, int32_t v) { p[0] = static_cast<uint8_t>(v + 128); }
inline void put_s16(uint8_t* p, int32_t v) { put_le16(p, static_cast<uint16_t>(v)); }
inline void put_s24(uint8_t* p, int32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
}
inline void put_s32(uint8_t* p, int32_t v) { put_le32(p, static_cast<uint32_t>(v)); }

// Frames j .. frames - 1 of a packed block, one sample after the other; adds the clipped
// samples to `over`.
template <void (*Put)(uint8_t*, int32_t), size_t W, bool HalfStep>
void encode_packed_from(const double* a, const double* b, size_t j, size_t frames, uint8_t* p, double f,
                        uint32_t& over)
{
    const double clip = f - 1.0;
    const size_t channels = b ? 2 : 1;
    for (; j < frames; ++j) {
        Put(p + channels * W * j, integer_sample<HalfStep>(a[j], f, clip, over));
        if (b)
            Put(p + 2 * W * j + W, integer_sample<HalfStep>(b[j], f, clip, over));
    }
}

// Samples i .. n - 1 of one channel as integer values; adds the clipped samples to `over`.
template <bool HalfStep>
void encode_values_from(const double* x, size_t i, size_t n, int32_t* out, double f, uint32_t& over)
{
    const double clip = f - 1.0;
    for (; i < n; ++i)
        out[i] = integer_sample<HalfStep>(x[i], f, clip, over);
}

// An encode_values kernel from K<HalfStep>::run(x, n, out, f).
template <template <bool> class K>
uint32_t encode_values_as(const double* x, size_t n, int32_t* out, double f, bool half_step)
{
    return half_step ? K<true>::run(x, n, out, f) : K<false>::run(x, n, out, f);
}

// An encode_packed kernel from K<Put, W, HalfStep>::run(a, b, frames, p, f).
template <template <void (*)(uint8_t*, int32_t), size_t, bool> class K>
uint32_t encode_packed_as(const double* a, const double* b, size_t frames, uint8_t* p, double f, size_t width,
                          bool half_step)
{
    switch (width) {
    case 1:
        return half_step ? K<put_u8, 1, true>::run(a, b, frames, p, f) : K<put_u8, 1, false>::run(a, b, frames, p, f);
    case 2:
        return half_step ? K<put_s16, 2, true>::run(a, b, frames, p, f)
                         : K<put_s16, 2, false>::run(a, b, frames, p, f);
    case 3:
        return half_step ? K<put_s24, 3, true>::run(a, b, frames, p, f)
                         : K<put_s24, 3, false>::run(a, b, frames, p, f);
    default:
        return half_step ? K<put_s32, 4, true>::run(a, b, frames, p, f)
                         : K<put_s32, 4, false>::run(a, b, frames, p, f);
    }
}

}  // namespace
