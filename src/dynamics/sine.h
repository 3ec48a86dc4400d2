// Sine synthesis: test tones added to the output channels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class SineSynth {
public:
    // A running sample index for each of `channels` channels, all 0.
    explicit SineSynth(int channels);

    // Restarts the running sample index of every channel (start of a pass).
    void reset();
    // Adds `n` sines to `count` samples of channel `ch` and advances that channel's index.
    // Levels in dB re full scale 1.0, phases in degrees; the argument is taken from the absolute
    // sample index, so the tones continue without drift from block to block.
    void add(double* x, size_t count, uint32_t rate, int ch, int n, const int32_t* freq, const double* db,
             const int32_t* phase);

private:
    std::vector<uint32_t> index_;  // wraps after 2^32 samples
};
