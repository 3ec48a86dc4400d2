// Sample encodings: interleaved little-endian PCM bytes to per-channel doubles and back.
//
// The format is chosen once per block; each format has its own tight loop over the samples, and
// the integer encoding of frames without padding a kernel per instruction set.
#include "io/sample_codec.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>

#include "io/byte_order.h"
#include "io/sample_codec_kernels.h"
#include "stage/simd.h"
#include "stage/worker_pool.h"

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

// G.711 expansion to 16-bit linear values (ITU-T G.711, as the reference decoders shift the
// 13-bit A-law and 14-bit mu-law magnitudes up to 16 bits).
constexpr int16_t expand_alaw(uint8_t code)
{
    const int a = code ^ 0x55;
    const int segment = (a >> 4) & 0x07;
    int magnitude = (a & 0x0F) << 4;
    magnitude += segment == 0 ? 8 : 0x108;
    if (segment > 1)
        magnitude <<= segment - 1;
    return static_cast<int16_t>((a & 0x80) ? magnitude : -magnitude);
}

constexpr int16_t expand_mulaw(uint8_t code)
{
    const int u = ~code & 0xFF;
    const int magnitude = ((((u & 0x0F) << 3) + 0x84) << ((u >> 4) & 0x07)) - 0x84;
    return static_cast<int16_t>((u & 0x80) ? -magnitude : magnitude);
}

template <int16_t (*Expand)(uint8_t)>
constexpr std::array<double, 256> expansion_table()
{
    std::array<double, 256> t{};
    for (int i = 0; i < 256; ++i)
        t[static_cast<size_t>(i)] = Expand(static_cast<uint8_t>(i));
    return t;
}

constexpr std::array<double, 256> kAlaw = expansion_table<expand_alaw>();
constexpr std::array<double, 256> kMulaw = expansion_table<expand_mulaw>();
static_assert(kAlaw[0xD5] == 8 && kAlaw[0xAA] == 32256 && kAlaw[0x2A] == -32256);
static_assert(kMulaw[0xFF] == 0 && kMulaw[0x80] == 32124 && kMulaw[0x00] == -32124);

inline double read_alaw(const uint8_t* p) { return kAlaw[p[0]]; }
inline double read_mulaw(const uint8_t* p) { return kMulaw[p[0]]; }

// The expansion table of a G.711 format, or null for every other format.
const std::array<double, 256>* g711_table(const WaveFormat& fmt)
{
    if (fmt.bits_per_sample != 8)
        return nullptr;
    switch (effective_tag(fmt)) {
    case 6: return &kAlaw;
    case 7: return &kMulaw;
    default: return nullptr;
    }
}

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

// Frames of one or two channels without padding (block align = channels x W): the constant
// stride lets the compiler read several frames per instruction.
template <double (*Read)(const uint8_t*), size_t W>
void decode_packed(const uint8_t* p, int channels, size_t frames, double* a, double* b)
{
    if (channels == 1) {
        for (size_t j = 0; j < frames; ++j)
            a[j] = Read(p + W * j);
        return;
    }
    for (size_t j = 0; j < frames; ++j) {
        a[j] = Read(p + 2 * W * j);
        b[j] = Read(p + 2 * W * j + W);
    }
}

// Frames per pass of the loops over more channels, or padded frames: each channel of a run of
// this many frames in turn, so that the run's bytes stay in the nearest cache while every
// channel of it is read or written.
constexpr size_t kRunFrames = 512;

// The first `channels` channels of `frames` frames into the arrays of `buf` from frame `first` on.
template <double (*Read)(const uint8_t*), size_t W>
void decode_any(const uint8_t* bytes, size_t stride, int channels, size_t frames, ChannelBuffers& buf, size_t first)
{
    if (channels <= 2 && stride == channels * W) {
        decode_packed<Read, W>(bytes, channels, frames, buf.ch(0) + first, channels == 2 ? buf.ch(1) + first : nullptr);
        return;
    }
    for (size_t j = 0; j < frames; j += kRunFrames) {
        const size_t run = std::min(kRunFrames, frames - j);
        for (int k = 0; k < channels; ++k)
            decode_channel<Read>(bytes + j * stride + static_cast<size_t>(k) * W, stride, run, buf.ch(k) + first + j);
    }
}

template <void (*Put)(uint8_t*, int32_t)>
void store_channel(const int32_t* values, size_t frames, uint8_t* p, size_t stride)
{
    for (size_t j = 0; j < frames; ++j, p += stride)
        Put(p, values[j]);
}

// The kernels of the widest instruction set the processor runs, chosen on the first call.
const CodecKernels& codec_kernels()
{
    static const CodecKernels k =
        simd_table(simd_tables<CodecKernels>(codec_kernels_plain(), codec_kernels_sse2, codec_kernels_avx2, nullptr), simd_best_path());
    return k;
}

// One sample after the other.
template <void (*Put)(uint8_t*, int32_t), size_t W, bool HalfStep>
struct PackedPlain {
    static uint32_t run(const double* a, const double* b, size_t frames, uint8_t* p, double f)
    {
        uint32_t over = 0;
        encode_packed_from<Put, W, HalfStep>(a, b, 0, frames, p, f, over);
        return over;
    }
};

template <bool HalfStep>
struct ValuesPlain {
    static uint32_t run(const double* x, size_t n, int32_t* out, double f)
    {
        uint32_t over = 0;
        encode_values_from<HalfStep>(x, 0, n, out, f, over);
        return over;
    }
};

// Integer samples of W bytes, written by Put, of the first `channels` channels from frame
// `first` of `buf` on: frames of one or two channels without padding go to the kernel (both
// channels of a frame in one step), any other layout one channel after the other. Returns the
// count of clipped samples.
template <void (*Put)(uint8_t*, int32_t), size_t W>
uint32_t encode_integer(const ChannelBuffers& buf, size_t first, size_t stride, int channels, size_t frames,
                        uint8_t* out, double f, bool half_step)
{
    if (channels <= 2 && stride == channels * W)
        return codec_kernels().encode_packed(buf.ch(0) + first, channels == 2 ? buf.ch(1) + first : nullptr, frames,
                                             out, f, W, half_step);
    const CodecKernels& kernels = codec_kernels();
    int32_t values[kRunFrames];
    uint32_t over = 0;
    for (size_t j = 0; j < frames; j += kRunFrames) {
        const size_t run = std::min(kRunFrames, frames - j);
        for (int k = 0; k < channels; ++k) {
            over += kernels.encode_values(buf.ch(k) + first + j, run, values, f, half_step);
            store_channel<Put>(values, run, out + j * stride + static_cast<size_t>(k) * W, stride);
        }
    }
    return over;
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

}  // namespace

CodecKernels codec_kernels_plain()
{
    return {encode_packed_as<PackedPlain>, encode_values_as<ValuesPlain>};
}

SampleKind sample_kind(const WaveFormat& fmt)
{
    switch (fmt.bits_per_sample) {
    case 8: return is_g711(fmt) ? SampleKind::none : SampleKind::u8;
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

bool codes_in_parts(const WaveFormat& fmt)
{
    return static_cast<size_t>(fmt.channels) * (fmt.bits_per_sample / 8u) <= fmt.block_align;
}

int codec_parts(const WorkerPool* pool, size_t frames, const WaveFormat& fmt)
{
    const size_t samples = frames * fmt.channels;
    if (!pool || !pool->sharing() || samples < 2 * kSharedCodecSamples || !codes_in_parts(fmt))
        return 1;
    return static_cast<int>(std::min<size_t>(static_cast<size_t>(pool->free_threads()), samples / kSharedCodecSamples));
}

bool is_g711(const WaveFormat& fmt)
{
    return g711_table(fmt) != nullptr;
}

double full_scale(const WaveFormat& fmt)
{
    switch (fmt.bits_per_sample) {
    case 8: return is_g711(fmt) ? 32767.0 : 127.0;
    case 16: return 32767.0;
    case 24: return 8388607.0;
    case 32: return effective_tag(fmt) == 1 ? 2147483647.0 : 1.0;
    default: return 1.0;
    }
}

uint8_t silence_byte(const WaveFormat& fmt)
{
    if (const std::array<double, 256>* table = g711_table(fmt))
        return table == &kAlaw ? 0xD5 : 0xFF;
    return fmt.bits_per_sample == 8 ? 128 : 0;
}

size_t decode_block(const uint8_t* bytes, size_t count, ChannelBuffers& buf, const WaveFormat& fmt, size_t first)
{
    const size_t stride = fmt.block_align;
    if (stride == 0)
        return 0;
    const size_t frames = count / stride;
    const size_t width = fmt.bits_per_sample / 8u;
    const int channels = fmt.channels;
    const SampleKind kind = sample_kind(fmt);
    const std::array<double, 256>* table = g711_table(fmt);
    const size_t decoded = kind == SampleKind::none && !table ? 0 : safe_frames(frames, stride, channels * width);

    switch (kind) {
    case SampleKind::u8: decode_any<read_u8, 1>(bytes, stride, channels, decoded, buf, first); break;
    case SampleKind::s16: decode_any<read_s16, 2>(bytes, stride, channels, decoded, buf, first); break;
    case SampleKind::s24: decode_any<read_s24, 3>(bytes, stride, channels, decoded, buf, first); break;
    case SampleKind::s32: decode_any<read_s32, 4>(bytes, stride, channels, decoded, buf, first); break;
    case SampleKind::f32: decode_any<read_f32, 4>(bytes, stride, channels, decoded, buf, first); break;
    case SampleKind::f64: decode_any<read_f64, 8>(bytes, stride, channels, decoded, buf, first); break;
    case SampleKind::none: break;
    }
    if (table == &kAlaw)
        decode_any<read_alaw, 1>(bytes, stride, channels, decoded, buf, first);
    else if (table == &kMulaw)
        decode_any<read_mulaw, 1>(bytes, stride, channels, decoded, buf, first);
    // every element of the F frames that got no sample holds 0
    if (decoded < frames)
        for (int k = 0; k < channels; ++k)
            std::memset(buf.ch(k) + first + decoded, 0, (frames - decoded) * sizeof(double));
    return frames;
}

void decode_frame(const uint8_t* frame, const WaveFormat& fmt, double* out, int count)
{
    // A sample is read only when it lies inside the frame's block align.
    const SampleKind kind = sample_kind(fmt);
    const std::array<double, 256>* table = g711_table(fmt);
    const auto read = [&](const uint8_t* p) { return table ? (*table)[p[0]] : read_sample(kind, p); };
    const size_t width = fmt.bits_per_sample / 8u;
    for (int k = 0; k < count; ++k) {
        const size_t end = static_cast<size_t>(k + 1) * width;
        out[k] = k < fmt.channels && end <= fmt.block_align ? read(frame + end - width) : 0.0;
    }
}

size_t encode_block(uint8_t* out, const ChannelBuffers& buf, size_t frames, const WaveFormat& fmt, bool half_step,
                    uint32_t& peak_over, size_t first)
{
    const size_t stride = fmt.block_align;
    const size_t total = frames * stride;
    if (total == 0)
        return 0;
    const size_t width = fmt.bits_per_sample / 8u;
    const int channels = fmt.channels;
    const size_t span = channels * width;
    const SampleKind kind = sample_kind(fmt);

    // Bytes that no sample covers (padding of a wide block align, or a format that is not
    // written: unknown, or G.711, which is only read) are zero.
    if (span != stride || kind == SampleKind::none)
        std::memset(out, 0, total);
    if (kind == SampleKind::none)
        return total;

    const size_t n = safe_frames(frames, stride, span);
    const double f = full_scale(fmt);
    uint32_t over = 0;
    switch (kind) {
    case SampleKind::u8: over = encode_integer<put_u8, 1>(buf, first, stride, channels, n, out, f, half_step); break;
    case SampleKind::s16: over = encode_integer<put_s16, 2>(buf, first, stride, channels, n, out, f, half_step); break;
    case SampleKind::s24: over = encode_integer<put_s24, 3>(buf, first, stride, channels, n, out, f, half_step); break;
    case SampleKind::s32: over = encode_integer<put_s32, 4>(buf, first, stride, channels, n, out, f, half_step); break;
    case SampleKind::f32:
    case SampleKind::f64:
        for (size_t j = 0; j < n; j += kRunFrames) {
            const size_t run = std::min(kRunFrames, n - j);
            for (int k = 0; k < channels; ++k) {
                uint8_t* p = out + j * stride + static_cast<size_t>(k) * width;
                if (kind == SampleKind::f32)
                    encode_f32(buf.ch(k) + first + j, run, p, stride);
                else
                    encode_f64(buf.ch(k) + first + j, run, p, stride);
            }
        }
        break;
    case SampleKind::none: break;
    }
    peak_over += over;
    return total;
}

size_t encode_integers(int32_t* out, const ChannelBuffers& buf, size_t frames, const WaveFormat& fmt, bool half_step,
                       uint32_t& peak_over, size_t first)
{
    const SampleKind kind = sample_kind(fmt);
    if (kind != SampleKind::u8 && kind != SampleKind::s16 && kind != SampleKind::s24 && kind != SampleKind::s32)
        return 0;
    const int channels = fmt.channels;
    const size_t count = frames * static_cast<size_t>(channels);
    if (count == 0)
        return 0;
    // the values as 32-bit little-endian samples in the array, by the encoder of 32-bit frames
    // with the format's own full scale
    uint8_t* bytes = reinterpret_cast<uint8_t*>(out);
    peak_over += encode_integer<put_s32, 4>(buf, first, static_cast<size_t>(channels) * 4, channels, frames, bytes,
                                            full_scale(fmt), half_step);
    if constexpr (std::endian::native != std::endian::little)
        for (size_t i = 0; i < count; ++i)
            out[i] = static_cast<int32_t>(get_le32(bytes + 4 * i));
    return count;
}
