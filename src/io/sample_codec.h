// Sample encodings: interleaved PCM bytes to per-channel doubles and back.
#pragma once

#include <cstddef>
#include <cstdint>

#include "config/settings.h"
#include "run/channel_buffers.h"

// Sample layouts: 8-bit unsigned, 16, 24 and 32-bit signed integers, 32 and 64-bit floats;
// none for a format whose samples cannot be converted.
enum class SampleKind { none, u8, s16, s24, s32, f32, f64 };
SampleKind sample_kind(const WaveFormat& fmt);

// 127, 32767, 8388607, 2147483647 (32-bit integer) or 1.0 (32-bit float, 64-bit).
double full_scale(const WaveFormat& fmt);

// Decodes the whole frames of `count` bytes into `buf`; returns the frame count.
size_t decode_block(const uint8_t* bytes, size_t count, ChannelBuffers& buf, const WaveFormat& fmt);

// Decodes one frame: out[0] channel 0, out[1] channel 1 (0 for mono).
void decode_frame(const uint8_t* frame, const WaveFormat& fmt, double out[2]);

// Encodes `frames` frames into `out`; integer outputs clip to full scale - 1 and count in `peak_over`.
// Returns the byte count written (frames x block align).
size_t encode_block(uint8_t* out, const ChannelBuffers& buf, size_t frames, const WaveFormat& fmt, bool half_step,
                    uint32_t& peak_over);
