#include "io/output_encoder.h"

#include <algorithm>

OutputEncoder::OutputEncoder(const WaveFormat& fmt, bool half_step, size_t max_frames, WorkerPool& pool)
    : fmt_(fmt), half_step_(half_step), pool_(pool)
{
    bytes_.assign(max_frames * fmt.block_align + 1024, 0);
}

template <typename F>
void OutputEncoder::in_parts(size_t frames, uint32_t& peak_over, F&& code)
{
    const int parts = codec_parts(&pool_, frames, fmt_);
    if (parts <= 1) {
        code(0, frames, peak_over);
        return;
    }
    uint32_t over[kMaxThreads] = {};
    pool_.for_each(parts, [&](int t) {
        const size_t f0 = frames * static_cast<size_t>(t) / static_cast<size_t>(parts);
        const size_t f1 = frames * static_cast<size_t>(t + 1) / static_cast<size_t>(parts);
        code(f0, f1, over[t]);
    });
    for (int t = 0; t < parts; ++t)
        peak_over += over[t];
}

size_t OutputEncoder::encode_bytes(const ChannelBuffers& buf, size_t frames, uint32_t& peak_over)
{
    in_parts(frames, peak_over, [&](size_t f0, size_t f1, uint32_t& over) {
        encode_block(bytes_.data() + f0 * fmt_.block_align, buf, f1 - f0, fmt_, half_step_, over, f0);
    });
    return frames * fmt_.block_align;
}

void OutputEncoder::encode_values(const ChannelBuffers& buf, size_t frames, uint32_t& peak_over)
{
    const size_t channels = fmt_.channels;
    if (values_.size() < frames * channels)
        values_.resize(frames * channels);
    in_parts(frames, peak_over, [&](size_t f0, size_t f1, uint32_t& over) {
        encode_integers(values_.data() + f0 * channels, buf, f1 - f0, fmt_, half_step_, over, f0);
    });
}
