/*
 * Bytes, integers, floats and text values become doubles in one shared area, at most 8192 frames
 * at a time, are divided there by the full scale and go to the meter. start() has to come before a
 * file's first samples, since it sets the divisor and clears the meter, and finish() after the
 * last. Without a meter the adding calls return at once.
 */
#include "run/output_loudness.h"

#include <algorithm>
#include <cstring>

#include "io/channel_layout.h"
#include "io/sink.h"
#include "io/sample_codec.h"

namespace {

// Frames decoded at a time.
constexpr size_t kPieceFrames = 8192;

}  // namespace

OutputLoudness::OutputLoudness(const WaveFormat& fmt, WorkerPool& pool)
    : fmt_(fmt), channels_(fmt.channels)
{
    // A failed make() leaves the pointer null, which the other methods test before they use the
    // meter.
    if (!LoudnessMeter::make(channels_, fmt.sample_rate, meter_, true))
        meter_.reset();
    if (meter_) {
        meter_->set_channel_weights(loudness_weights(channels_, fmt.channel_mask));
        meter_->share(&pool);
    }
    area_.allocate(kPieceFrames, channels_);
}

void OutputLoudness::start(double full_scale)
{
    full_scale_ = full_scale;
    if (meter_)
        meter_->reset();
}

void OutputLoudness::feed(size_t frames)
{
    // Divides in place, so the area must be filled anew before each call; with a full scale of
    // 32768, 16384 becomes 0.5.
    divide_channels(area_, channels_, frames, full_scale_);
    meter_->add(area_, frames, channels_);
}

void OutputLoudness::add_bytes(const uint8_t* bytes, size_t count)
{
    const size_t align = fmt_.block_align;
    if (!meter_ || align == 0)
        return;
    const size_t piece = kPieceFrames * align;
    // A rest shorter than one frame starts no piece: with 4-byte frames and 32770 bytes, the last
    // 2 are left out.
    for (size_t at = 0; at + align <= count; at += piece)
        feed(decode_block(bytes + at, std::min(piece, count - at), area_, fmt_));
}

template <typename Value>
void OutputLoudness::add_values(size_t frames, Value&& value)
{
    if (!meter_)
        return;
    for (size_t at = 0; at < frames; at += kPieceFrames) {
        const size_t n = std::min(kPieceFrames, frames - at);
        for (int ch = 0; ch < channels_; ++ch) {
            double* y = area_.ch(ch);
            for (size_t i = 0; i < n; ++i)
                y[i] = value(ch, at + i);
        }
        feed(n);
    }
}

void OutputLoudness::add_integers(const int32_t* values, size_t frames)
{
    const size_t stride = static_cast<size_t>(fmt_.channels);
    // In stereo, frame 3 of channel 1 is values[7].
    add_values(frames, [&](int ch, size_t j) { return static_cast<double>(values[j * stride + static_cast<size_t>(ch)]); });
}

void OutputLoudness::add_floats(const ChannelBuffers& buf, size_t frames)
{
    const bool single = fmt_.bits_per_sample == 32;
    add_values(frames, [&](int ch, size_t j) {
        const double x = buf.ch(ch)[j];
        // A 32-bit file holds singles, so the value is rounded to one before it is measured.
        return single ? static_cast<double>(static_cast<float>(x)) : x;
    });
}

void OutputLoudness::add_text(const ChannelBuffers& buf, size_t frames, bool half_step)
{
    add_values(frames, [&](int ch, size_t j) { return static_cast<double>(text_value(buf.ch(ch)[j], half_step)); });
}

void OutputLoudness::add_silence(uint64_t frames)
{
    if (!meter_)
        return;
    // Zeros need no scaling, so they bypass feed(), and one filling serves every piece.
    for (int ch = 0; ch < channels_; ++ch)
        std::fill(area_.ch(ch), area_.ch(ch) + kPieceFrames, 0.0);
    while (frames > 0) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(frames, kPieceFrames));
        meter_->add(area_, n, channels_);
        frames -= n;
    }
}

void OutputLoudness::finish()
{
    if (meter_)
        meter_->finish();
}
