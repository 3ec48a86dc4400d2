// The encoder step in front of an output: the chain's first frames in output units become the
// bytes of a WAVE data chunk, or the integer values a FLAC or AIFF file takes. Integer outputs
// clip to full scale - 1 (counted), then round with the half step when the dither is on, else
// truncate. Once the run's threads share a stage's work, a long block is encoded in parts on
// them, each part the same work as in one go.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "io/sample_codec.h"
#include "stage/channel_buffers.h"
#include "stage/settings.h"
#include "stage/worker_pool.h"


class OutputEncoder {
public:
    // Output in `fmt` of up to `max_frames` frames a block, on the threads of `pool`.
    OutputEncoder(const WaveFormat& fmt, bool half_step, size_t max_frames, WorkerPool& pool);

    // The first `frames` frames of `buf` as WAVE sample bytes; returns their count (bytes()).
    size_t encode_bytes(const ChannelBuffers& buf, size_t frames, uint32_t& peak_over);
    // The same as interleaved integer values (encode_integers) in values().
    void encode_values(const ChannelBuffers& buf, size_t frames, uint32_t& peak_over);

    const uint8_t* bytes() const { return bytes_.data(); }
    const int32_t* values() const { return values_.data(); }

private:
    // Runs `code(f0, f1, over)` over the parts of `frames` frames and adds the clipped samples.
    template <typename F>
    void in_parts(size_t frames, uint32_t& peak_over, F&& code);

    WaveFormat fmt_;
    bool half_step_;
    WorkerPool& pool_;
    std::vector<uint8_t> bytes_;
    std::vector<int32_t> values_;
};
