// Sample encodings: interleaved PCM bytes to per-channel doubles and back.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "stage/settings.h"
#include "stage/channel_buffers.h"

// Sample layouts: 8-bit unsigned, 16, 24 and 32-bit signed integers, 32 and 64-bit floats;
// none for a format whose samples cannot be converted, or are only read (G.711).
enum class SampleKind { none, u8, s16, s24, s32, f32, f64 };
SampleKind sample_kind(const WaveFormat& fmt);

// True for 8-bit G.711 A-law (tag 6) and mu-law (tag 7) codes. They are decoded, by a table,
// to 16-bit linear values; nothing is written in them (their output is 16-bit integers unless
// another depth is asked for).
bool is_g711(const WaveFormat& fmt);

// 127, 32767, 8388607, 2147483647 (32-bit integer) or 1.0 (32-bit float, 64-bit). G.711 codes
// decode to 16-bit values and share the 16-bit full scale, 32767.
double full_scale(const WaveFormat& fmt);

// The byte that stands for silence: 128 for 8-bit integers, the code of zero for A-law (0xD5)
// and mu-law (0xFF), 0 for every other format.
uint8_t silence_byte(const WaveFormat& fmt);

// The half step: the nearest integer, halves upwards, floor(x + 0.5), so -1.5 gives -1 and
// -1.4 gives -1 just as 1.4 gives 1. Written out with a truncation because it lies on the
// dither's feedback path, where a library call would cost more than the rest of the step.
inline double round_half_up(double x)
{
    const double v = x + 0.5;
    if (!(std::fabs(v) < 4503599627370496.0))  // 2^52 and beyond: already whole (or NaN)
        return v;
    const double t = static_cast<double>(static_cast<int64_t>(v));
    return t > v ? t - 1.0 : t;
}

// Decodes the whole frames of `count` bytes into `buf` (which holds at least the format's
// channels) from frame `first` on; returns the frame count. A block decoded in parts, each part at its frame, gives the same samples as in one go
// when its format's samples fit its block align (the parts of a block align too small for its
// samples lose their last frames).
size_t decode_block(const uint8_t* bytes, size_t count, ChannelBuffers& buf, const WaveFormat& fmt, size_t first = 0);

class WorkerPool;

// Once the pool's threads share work (null: none), a block is decoded and encoded in parts on
// the threads that are free, each part at least this many samples (about 100 us of encoding; a
// shorter part costs about as much to hand over as it saves). Each part is the same work as in
// one go; a format whose samples overrun their block align stays whole. Returns the number of
// parts, 1 for one go.
constexpr size_t kSharedCodecSamples = 262144;
int codec_parts(const WorkerPool* pool, size_t frames, const WaveFormat& fmt);

// Whether blocks of this format decode and encode in parts, each at its frame, to the same
// samples and bytes as in one go: its samples fit its block align.
bool codes_in_parts(const WaveFormat& fmt);

// Decodes one frame into out[0] .. out[count - 1], channel by channel; a channel the format does
// not have, or whose sample lies beyond the block align, gives 0.
void decode_frame(const uint8_t* frame, const WaveFormat& fmt, double* out, int count);

// Encodes `frames` frames into `out`; integer outputs clip to full scale - 1 and count in `peak_over`,
// then round with the half step when `half_step` is set (the dither is on), else truncate.
// Returns the byte count written (frames x block align). The frames are taken from frame
// `first` of `buf` on.
size_t encode_block(uint8_t* out, const ChannelBuffers& buf, size_t frames, const WaveFormat& fmt, bool half_step,
                    uint32_t& peak_over, size_t first = 0);

// The integer values that encode_block's bytes of an 8, 16, 24 or 32-bit integer format hold,
// as those bytes decode (right-justified, 8-bit samples signed about 0): `frames` frames
// interleaved into `out`, frames x channels values, clipped, counted in `peak_over` and rounded
// as encode_block does. Returns the count of values; 0 for any other format, which holds no
// integers.
size_t encode_integers(int32_t* out, const ChannelBuffers& buf, size_t frames, const WaveFormat& fmt, bool half_step,
                       uint32_t& peak_over, size_t first = 0);
