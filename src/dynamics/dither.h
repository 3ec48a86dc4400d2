// Dither and noise shaping: triangular dither from one MT19937 generator, and a 24-tap error
// feedback that pushes the requantisation noise of 8-bit and 16-bit output away from the
// frequencies where the ear is most sensitive. Works in output integer units (one unit is one
// step of the output format), after the exit scaling.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "dynamics/mt19937_block.h"

// The dither of one run: the program's random generator (MT19937, 32-bit output, standard
// tempering) and the error history of each channel. Until it is seeded the generator runs from
// the published default seed 5489.
class DitherShaper {
public:
    static constexpr int kTaps = 24;  // length of the error feedback

    // Error histories for `channels` channels; with two channels, room for channel 0's dither
    // values of a block of `pair_frames` frames (0: none), so that they can run side by side.
    // Throws std::bad_alloc when memory runs out.
    DitherShaper(int channels, size_t pair_frames);

    void seed(uint32_t seed);
    uint32_t next();

    // Clears the error history of every channel (start of a pass).
    void reset();

    // Adds triangular dither of peak `amp` and the shaping term to `count` samples of channel
    // `ch` in place, leaving values that the encoder's half step (round_half_up) turns into
    // integers. The channel draws 2 x `count` numbers from the generator, in sample order.
    void process(double* x, size_t count, int ch, double amp);

    // Both channels of a stereo block: the same samples as channel 0 then channel 1 through
    // process (channel 0 draws all its numbers first), with the two feedback loops run side by
    // side so that their serial steps overlap. Without room for `count` frames of channel 0's
    // values it runs the channels one after the other.
    void process_pair(double* x0, double* x1, size_t count, double amp);

private:
    // The last 24 errors y - q of one channel. Each error is stored twice, at k and k + 24, so
    // the history from the newest (k + 1) to the oldest (k + 24) is one run of memory without a
    // wrap. k moves backwards after every sample.
    struct ErrorRing {
        double e[2 * kTaps] = {};
        int k = 0;
    };
    struct Lane;
    Lane lane_of(int ch);
    static double shape_one(Lane& l, double x, double d);
    void draw(double* d, size_t n, double amp);

    Mt19937Block mt_;  // the published default seed 5489 until seeded
    std::vector<ErrorRing> rings_;
    std::vector<double> first_;  // channel 0's dither values of a stereo block
};
