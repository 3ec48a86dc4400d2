// Sample-rate conversion between any two rates with libsoxr: very high quality (28-bit
// precision), linear phase, a flat passband up to 91.3 % of the lower Nyquist frequency, double
// samples, a converter per channel (so that the channels go on different threads; each
// channel's samples are those of one converter for all).
//
// Output frame k is the input signal at time k / out_rate: libsoxr starts its output at the
// input's first sample, so the filter's delay never shows. Over a pass the converter gives
// floor(inputs x out_rate / in_rate) frames in all: process hands out what the filter has
// computed so far, and drain completes the rest with silence after the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "stage/channel_buffers.h"
#include "stage/status.h"
#include "stage/worker_pool.h"

struct soxr;

class RateConverter {
public:
    // A converter for `channels` channels and blocks of up to `block_frames` input frames.
    static Status create(uint32_t in_rate, uint32_t out_rate, int channels, size_t block_frames,
                         std::unique_ptr<RateConverter>& converter);

    // Start of a pass: nothing taken, nothing given.
    void reset();
    // Takes the first `frames` frames of `in` and writes the output frames that are ready into
    // `out`, up to its capacity; returns their number. The input's frames must fit the capacity
    // after conversion (frames x out_rate / in_rate <= capacity); output that is ready beyond it
    // waits for the next call. False in `ok` when libsoxr fails. The channels run on the
    // threads of `pool` (null: the calling thread).
    size_t process(const ChannelBuffers& in, ChannelBuffers& out, int channels, size_t frames, bool& ok,
                   WorkerPool* pool = nullptr);
    // End of the input: up to the buffers' capacity of the frames still owed in this pass;
    // 0 once all floor(inputs x out_rate / in_rate) of them are out.
    size_t drain(ChannelBuffers& buf, int channels);
    // Output frames whose time lies before the end of the input taken (k / out_rate < inputs /
    // in_rate) and that have not been given yet.
    uint64_t owed() const;

    uint32_t in_rate() const { return in_rate_; }
    uint32_t out_rate() const { return out_rate_; }
    // The library and its version, e.g. "libsoxr-0.1.3".
    static const char* library();

private:
    struct Deleter {
        void operator()(soxr* s) const;
    };
    RateConverter(uint32_t in_rate, uint32_t out_rate, int channels, size_t block_frames);
    // Output frames for `inputs` input frames, rounded down or up.
    uint64_t outputs_for(uint64_t inputs, bool round_up) const;

    std::vector<std::unique_ptr<soxr, Deleter>> handles_;  // one per channel
    uint32_t in_rate_, out_rate_;
    size_t block_frames_;  // the largest block of input frames
    std::vector<size_t> made_;  // each channel's output frames of a call
    std::vector<char> failed_;  // each channel's failure in a call
    uint64_t taken_ = 0;  // input frames in this pass
    uint64_t given_ = 0;  // output frames in this pass
};
