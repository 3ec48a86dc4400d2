// One block of samples as one array of doubles per channel; stages work on it in place.
#pragma once

#include <cstddef>
#include <vector>

class ChannelBuffers {
public:
    size_t capacity = 0;  // frames each array can hold

    ChannelBuffers() = default;
    ChannelBuffers(const ChannelBuffers& other) : capacity(other.capacity), arrays_(other.arrays_) { point(); }
    ChannelBuffers(ChannelBuffers&&) = default;
    ChannelBuffers& operator=(const ChannelBuffers& other)
    {
        arrays_ = other.arrays_;
        capacity = other.capacity;
        point();
        return *this;
    }
    ChannelBuffers& operator=(ChannelBuffers&&) = default;

    // Arrays of `frames` frames for `channels` channels, all 0.
    void allocate(size_t frames, int channels)
    {
        // spare room of 1024 bytes behind every array
        arrays_.resize(static_cast<size_t>(channels > 0 ? channels : 0));
        for (std::vector<double>& d : arrays_)
            d.assign(frames + 1024 / sizeof(double), 0.0);
        capacity = frames;
        point();
    }
    int channels() const { return static_cast<int>(arrays_.size()); }
    double* ch(int c) { return pointers_[static_cast<size_t>(c)]; }
    const double* ch(int c) const { return pointers_[static_cast<size_t>(c)]; }
    // The arrays' starts, channel by channel.
    double* const* pointers() { return pointers_.data(); }
    const double* const* pointers() const { return pointers_.data(); }

private:
    void point()
    {
        pointers_.resize(arrays_.size());
        for (size_t c = 0; c < arrays_.size(); ++c)
            pointers_[c] = arrays_[c].data();
    }

    std::vector<std::vector<double>> arrays_;  // one per channel
    std::vector<double*> pointers_;            // arrays_[c].data(), kept with the arrays
};

// Multiplies the first `frames` samples of channels 0 .. channels - 1 by `factor`.
void scale_channels(ChannelBuffers& buf, int channels, size_t frames, double factor);
// Divides them by `divisor`: a true division, not a multiplication by the reciprocal, which
// differs in the last bit for some samples.
void divide_channels(ChannelBuffers& buf, int channels, size_t frames, double divisor);
// The largest of `peak` and the magnitudes of the first `count` samples of `x`; a NaN sample
// never wins.
double magnitude_peak(const double* x, size_t count, double peak);
