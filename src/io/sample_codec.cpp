// Sample encodings: interleaved little-endian PCM bytes to per-channel doubles and back.
//
// The format is chosen once per block; each format has its own tight loop over the samples.
#include "io/sample_codec.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "io/byte_order.h"

namespace {

inline double read_u8(const uint8_t* p) { return static_cast<double>(p[0]) - 128.0; }
inline double read_s16(const uint8_t* p) { return static_cast<int16_t>(get_le16(p)); }
inline double read_s24(const uint8_t* p)
{
    // the three bytes in the top of a 32-bit word, then an arithmetic shift back down
    uint32_t u = (static_cast<uint32_t>(p[0]) << 8) | (static_cast<uint32_t>(p[1]) << 16) |
                 (static_cast<uint32_t>(p[2]) << 24);
    return static_cast<int32_t>(u) >> 8;
}
inline double read_s32(const uint8_t* p) { return static_cast<int32_t>(get_le32(p)); }
inline double read_f32(const uint8_t* p) { return std::bit_cast<float>(get_le32(p)); }
inline double read_f64(const uint8_t* p) { return std::bit_cast<double>(get_le64(p)); }

double read_sample(SampleKind kind, const uint8_t* p)
{
    switch (kind) {
    case SampleKind::u8: return read_u8(p);
    case SampleKind::s16: return read_s16(p);
    case SampleKind::s24: return read_s24(p);
    case SampleKind::s32: return read_s32(p);
    case SampleKind::f32: return read_f32(p);
    case SampleKind::f64: return read_f64(p);
    case SampleKind::none: break;
    }
    return 0.0;
}

template <double (*Read)(const uint8_t*)>
void decode_channel(const uint8_t* p, size_t stride, size_t frames, double* dst)
{
    for (size_t j = 0; j < frames; ++j, p += stride)
        dst[j] = Read(p);
}

inline void put_u8(uint8_t* p, int64_t v) { p[0] = static_cast<uint8_t>(v + 128); }
inline void put_s16(uint8_t* p, int64_t v) { put_le16(p, static_cast<uint16_t>(v)); }
inline void put_s24(uint8_t* p, int64_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
}
inline void put_s32(uint8_t* p, int64_t v) { put_le32(p, static_cast<uint32_t>(v)); }

// Integer output: clip beyond full scale to full scale - 1 (counted), optional half step,
// truncation toward zero, low bits stored. A NaN has no value to convert and becomes 0,
// uncounted.
template <void (*Put)(uint8_t*, int64_t), bool HalfStep>
uint32_t encode_channel(const double* src, size_t frames, uint8_t* p, size_t stride, double f)
{
    const double clip = f - 1.0;
    uint32_t over = 0;
    for (size_t j = 0; j < frames; ++j, p += stride) {
        double x = src[j];
        if (!(std::fabs(x) <= f)) {
            if (std::isnan(x)) {
                x = 0.0;
            } else {
                ++over;
                x = x > 0 ? clip : -clip;
            }
        }
        if (HalfStep)
            x += 0.5;
        Put(p, static_cast<int64_t>(x));
    }
    return over;
}

template <void (*Put)(uint8_t*, int64_t)>
uint32_t encode_integer(const double* src, size_t frames, uint8_t* p, size_t stride, double f, bool half_step)
{
    return half_step ? encode_channel<Put, true>(src, frames, p, stride, f)
                     : encode_channel<Put, false>(src, frames, p, stride, f);
}

void encode_f32(const double* src, size_t frames, uint8_t* p, size_t stride)
{
    for (size_t j = 0; j < frames; ++j, p += stride)
        put_le32(p, std::bit_cast<uint32_t>(static_cast<float>(src[j])));
}

void encode_f64(const double* src, size_t frames, uint8_t* p, size_t stride)
{
    for (size_t j = 0; j < frames; ++j, p += stride)
        put_le64(p, std::bit_cast<uint64_t>(src[j]));
}

// The number of frames whose samples all lie inside `frames` x block align bytes. Equal to
// `frames` for every consistent format; smaller only when a header announces a block align
// below channels x bytes per sample, which must not lead to access beyond the buffer.
size_t safe_frames(size_t frames, size_t stride, size_t sample_span)
{
    if (frames == 0 || sample_span <= stride)
        return frames;
    size_t total = frames * stride;
    if (total < sample_span)
        return 0;
    return (total - sample_span) / stride + 1;
}

int channel_count(const WaveFormat& fmt)
{
    return fmt.channels < kMaxChannels ? fmt.channels : kMaxChannels;
}

}  // namespace

SampleKind sample_kind(const WaveFormat& fmt)
{
    switch (fmt.bits_per_sample) {
    case 8: return SampleKind::u8;
    case 16: return SampleKind::s16;
    case 24: return SampleKind::s24;
    case 32: {
        unsigned tag = effective_tag(fmt);
        if (tag == 1) return SampleKind::s32;
        if (tag == 3) return SampleKind::f32;
        return SampleKind::none;  // neither integer nor float: nothing is converted
    }
    case 64: return SampleKind::f64;
    default: return SampleKind::none;
    }
}

double full_scale(const WaveFormat& fmt)
{
    switch (fmt.bits_per_sample) {
    case 8: return 127.0;
    case 16: return 32767.0;
    case 24: return 8388607.0;
    case 32: return effective_tag(fmt) == 1 ? 2147483647.0 : 1.0;
    default: return 1.0;
    }
}

size_t decode_block(const uint8_t* bytes, size_t count, ChannelBuffers& buf, const WaveFormat& fmt)
{
    const size_t stride = fmt.block_align;
    if (stride == 0)
        return 0;
    const size_t frames = count / stride;
    const size_t width = fmt.bits_per_sample / 8u;
    const int channels = channel_count(fmt);
    const SampleKind kind = sample_kind(fmt);
    const size_t decoded = kind == SampleKind::none ? 0 : safe_frames(frames, stride, channels * width);

    for (int k = 0; k < channels; ++k) {
        double* dst = buf.ch(k);
        const uint8_t* p = bytes + static_cast<size_t>(k) * width;
        switch (kind) {
        case SampleKind::u8: decode_channel<read_u8>(p, stride, decoded, dst); break;
        case SampleKind::s16: decode_channel<read_s16>(p, stride, decoded, dst); break;
        case SampleKind::s24: decode_channel<read_s24>(p, stride, decoded, dst); break;
        case SampleKind::s32: decode_channel<read_s32>(p, stride, decoded, dst); break;
        case SampleKind::f32: decode_channel<read_f32>(p, stride, decoded, dst); break;
        case SampleKind::f64: decode_channel<read_f64>(p, stride, decoded, dst); break;
        case SampleKind::none: break;
        }
        // every element of the F frames that got no sample holds 0
        if (decoded < frames)
            std::memset(dst + decoded, 0, (frames - decoded) * sizeof(double));
    }
    return frames;
}

void decode_frame(const uint8_t* frame, const WaveFormat& fmt, double out[2])
{
    // A sample is read only when it lies inside the frame's block align.
    const SampleKind kind = sample_kind(fmt);
    const size_t width = fmt.bits_per_sample / 8u;
    out[0] = fmt.channels >= 1 && width <= fmt.block_align ? read_sample(kind, frame) : 0.0;
    out[1] = fmt.channels >= 2 && 2 * width <= fmt.block_align ? read_sample(kind, frame + width) : 0.0;
}

size_t encode_block(uint8_t* out, const ChannelBuffers& buf, size_t frames, const WaveFormat& fmt, bool half_step,
                    uint32_t& peak_over)
{
    const size_t stride = fmt.block_align;
    const size_t total = frames * stride;
    if (total == 0)
        return 0;
    const size_t width = fmt.bits_per_sample / 8u;
    const int channels = channel_count(fmt);
    const size_t span = channels * width;
    const SampleKind kind = sample_kind(fmt);

    // Bytes that no sample covers (padding of a wide block align, or an unknown format) are zero.
    if (span != stride || kind == SampleKind::none)
        std::memset(out, 0, total);
    if (kind == SampleKind::none)
        return total;

    const size_t n = safe_frames(frames, stride, span);
    const double f = full_scale(fmt);
    uint32_t over = 0;
    for (int k = 0; k < channels; ++k) {
        const double* src = buf.ch(k);
        uint8_t* p = out + static_cast<size_t>(k) * width;
        switch (kind) {
        case SampleKind::u8: over += encode_integer<put_u8>(src, n, p, stride, f, half_step); break;
        case SampleKind::s16: over += encode_integer<put_s16>(src, n, p, stride, f, half_step); break;
        case SampleKind::s24: over += encode_integer<put_s24>(src, n, p, stride, f, half_step); break;
        case SampleKind::s32: over += encode_integer<put_s32>(src, n, p, stride, f, half_step); break;
        case SampleKind::f32: encode_f32(src, n, p, stride); break;
        case SampleKind::f64: encode_f64(src, n, p, stride); break;
        case SampleKind::none: break;
        }
    }
    peak_over += over;
    return total;
}
