// The linked envelope of the limiter: per frame, the largest magnitude over the channels.
#pragma once

#include <cstddef>

#include "stage/channel_buffers.h"

class PeakEnvelope {
public:
    // Frames between a frame fed and its envelope value.
    size_t delay() const { return 0; }
    void reset() {}
    // The envelope of `frames` frames from frame `at` of the buffers' `channels` channels into env.
    void process(const ChannelBuffers& buf, size_t at, size_t frames, int channels, double* env);
};
