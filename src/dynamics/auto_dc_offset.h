// Automatic DC offset: measures the mean of each input channel over a window at the
// start of a pass and subtracts it from every sample.
#pragma once

#include <cstddef>
#include <vector>

#include "stage/channel_buffers.h"
#include "stage/settings.h"

class AutoDcOffset {
public:
    // A measurement of the channels of `in` over a window of `window_sec` seconds.
    AutoDcOffset(const WaveFormat& in, int window_sec);

    // Forgets the measurement (start of a pass).
    void reset();
    // Measures the block while the window is not yet full, then corrects every input channel of
    // the block by the current mean (scaled samples).
    void process(ChannelBuffers& buf, size_t count);
    // Current offset of channel `ch` (sum / count; 0 before anything was measured and for a
    // channel the input does not have).
    double offset(int ch) const;
    // Prints the offsets of channels 0 and 1 (L and R, R of mono too) and of any further one, for
    // the end of the run.
    void print_result() const;

private:
    WaveFormat in_;
    double window_;              // samples per channel to measure
    double count_ = 0.0;         // samples per channel measured so far
    std::vector<double> sum_;    // sum of the measured samples of each channel
};
