// The dynamics processor behind the compressor and the limiter after the normaliser.
//
// Stereo-linked: one gain, taken from the louder channel, scales every channel. The detector
// is the RMS of a sliding window of N samples per channel (N = 1: the sample's magnitude). The
// gain computer ramps an effective ratio R between 1 and the set ratio (up while the level is
// above the threshold, down otherwise) and holds the highest level H seen since R left 1; the
// gain brings H down to th + (H - th) / R.
#pragma once

#include <cstddef>

#include "stage/channel_buffers.h"

constexpr int kCompInstances = 2;

enum : int {
    kCompCompressor = 0,  // -comp, before the volume
    kCompLimiter = 1,     // after the gain of the average and RMS normalisers
};

// Window of the instance: `rms` samples, 1 when `rms` is 0. Allocates the rings of `channels`
// channels (1 or 2) where missing or too short, then resets every instance. Returns false for
// a bad instance number or when memory runs out.
bool comp_init(int channels, int rms, int instance);
// Rings and sums to 0, ring position 0, R = 1, H = -1000 dB, for every instance that has rings.
void comp_reset();
// Releases every ring.
void comp_free();
// Processes `count` frames of `channels` channels in place. `rate` is the input sample rate in
// Hz, `threshold` in dB re full scale 1.0, `attack` and `release` in ms (the time R takes
// between 1 and `ratio`). An instance without rings leaves the samples alone.
void comp_process(double rate, ChannelBuffers& buf, size_t count, int channels, double threshold, double ratio,
                  double attack, double release, int instance);
// The gain computer for one detector level in dB, with R steps per sample: moves the
// instance's R and H and returns the linear gain (1.0 while R is 1).
double comp_gain(double level_db, double threshold, double ratio, double attack_step, double release_step,
                 int instance);
// R step per sample for a ramp of `msec` from 1 to `ratio` at `rate` Hz; a time of 0 gives a
// step that crosses the whole range in one sample.
double comp_step(double rate, double ratio, double msec);
