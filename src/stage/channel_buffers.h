// One block of samples as one array of doubles per channel; stages work on it in place.
#pragma once

#include <cstddef>
#include <vector>

constexpr int kMaxChannels = 2;

struct ChannelBuffers {
    std::vector<double> data[kMaxChannels];
    size_t capacity = 0;  // frames each array can hold

    void allocate(size_t frames)
    {
        // spare room of 1024 bytes behind every array
        for (auto& d : data)
            d.assign(frames + 1024 / sizeof(double), 0.0);
        capacity = frames;
    }
    double* ch(int c) { return data[c].data(); }
    const double* ch(int c) const { return data[c].data(); }
};

// Multiplies the first `frames` samples of channels 0 .. channels - 1 by `factor`.
void scale_channels(ChannelBuffers& buf, int channels, size_t frames, double factor);
// Divides them by `divisor`: a true division, not a multiplication by the reciprocal, which
// differs in the last bit for some samples.
void divide_channels(ChannelBuffers& buf, int channels, size_t frames, double divisor);
// The largest of `peak` and the magnitudes of the first `count` samples of `x`; a NaN sample
// never wins.
double magnitude_peak(const double* x, size_t count, double peak);
