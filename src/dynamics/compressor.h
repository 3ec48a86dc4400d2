// The dynamics processor behind the compressor and the limiter after the normaliser.
//
// Channel-linked: one gain, taken from the loudest channel, scales every channel. The detector
// is the RMS of a sliding window of N samples per channel (N = 1: the sample's magnitude). The
// gain computer ramps an effective ratio R between 1 and the set ratio (up while the level is
// above the threshold, down otherwise) and holds the highest level H seen since R left 1; the
// gain brings H down to th + (H - th) / R.
#pragma once

#include <cstddef>
#include <vector>

#include "stage/channel_buffers.h"

// How one processor acts: threshold in dB re full scale 1.0, attack and release in ms (the
// time R takes between 1 and `ratio`), the window in samples (0 counts as 1).
struct CompParams {
    double ratio = 1.0;
    double threshold = 0.0;
    double attack = 0.0;
    double release = 0.0;
    int rms = 0;
};

class Compressor {
public:
    // Rings of the window for `channels` channels, in the state of reset(). Throws
    // std::bad_alloc when memory runs out.
    Compressor(int channels, int rms);

    // Rings and sums to 0, ring position 0, R = 1, H = -1000 dB.
    void reset();
    // Of more than two channels, channel `ch` (the LFE; -1: none) takes the gain but does not
    // drive it.
    void set_follower(int ch) { follower_ = ch; }
    // Processes `count` frames of `channels` channels in place (channels beyond those of the
    // rings are left alone). `rate` is the input sample rate in Hz.
    void process(double rate, ChannelBuffers& buf, size_t count, int channels, double threshold, double ratio,
                 double attack, double release);
    void process(double rate, ChannelBuffers& buf, size_t count, int channels, const CompParams& p)
    {
        process(rate, buf, count, channels, p.threshold, p.ratio, p.attack, p.release);
    }
    // The gain computer for one detector level in dB, with R steps per sample: moves R and H and
    // returns the linear gain (1.0 while R is 1).
    double gain(double level_db, double threshold, double ratio, double attack_step, double release_step);

private:
    // What a call's parameters make of each sample's step.
    struct Steps {
        double threshold, ratio, attack_step, release_step;
        double th_sum;  // the window sum at the threshold
        double inv_n;
    };
    // The samples of the channels in x_, `C` of them (0: `channels`, as many as there are).
    template <int C>
    void run(size_t count, int channels, const Steps& st);
    template <class LevelDb>
    double gain_step(bool above, bool rises, LevelDb level_db, double hold_sum, double th, double ratio,
                     double attack_step, double release_step);

    int channels_;
    int follower_ = -1;
    int n_;                     // window length
    std::vector<double> ring_;  // channel c's window at c * n_
    std::vector<double> sum_;   // window sum of squares per channel
    std::vector<double*> x_;    // the block's channels while it is processed
    std::vector<double*> ring_at_;  // channel c's window, ring_ + c * n_
    int pos_ = 0;
    double ratio_ = 1.0;  // R
    double hold_db_;      // H
    // Window sum that gave H: a larger sum is a higher level. 0 while H is reset, so that only a
    // level above the threshold (and thus above -1000 dB) can set H.
    double hold_sum_ = 0.0;
    // Gain for the current R, H and threshold, kept until one of them changes.
    double gain_ = 1.0;
    double gain_th_ = 0.0;
};

// R step per sample for a ramp of `msec` from 1 to `ratio` at `rate` Hz; a time of 0 gives a
// step that crosses the whole range in one sample.
double comp_step(double rate, double ratio, double msec);
