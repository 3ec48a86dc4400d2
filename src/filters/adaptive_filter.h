// The adaptive filter: an LMS linear predictor per channel whose output is the prediction error.
// Each sample is predicted from the L samples that end `d` samples before it; what stays
// predictable across that delay (steady tones) is removed, the rest passes. The step size per
// tap follows a Kaiser window scaled by the level.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "stage/padded_array.h"
#include "stage/status.h"

// Delay in samples for a delay in milliseconds at `rate` Hz (time_to_count: truncated toward
// zero unless within 1e-9 of a whole number).
uint64_t adp_delay_samples(uint32_t delay_msec, uint32_t rate);

// Longest history (L + d samples) a predictor accepts.
constexpr uint64_t kAdpMaxHistory = uint64_t{1} << 22;

class AdaptiveFilter {
public:
    // A filter without channels: it leaves every sample alone and has no weights.
    AdaptiveFilter() = default;

    // Makes the predictor of `channels` channels for L = `length` taps and a delay of `delay`
    // samples into `out`: the step profile from `level` and the attenuation `atten_db`, weights
    // and history zero. Fails when L is 0, there is no channel, or the history is longer than
    // kAdpMaxHistory or cannot be allocated.
    static Status create(uint32_t length, double atten_db, double level, uint64_t delay, int channels,
                         AdaptiveFilter& out);

    // Replaces `count` samples of x by their prediction errors on channel `ch`, adapting its
    // weights after each sample. A channel the filter does not have leaves x unchanged.
    // Touches only channel ch's state: channels may run at the same time.
    void run(double* x, size_t count, int ch);
    // Every channel: history zero, the next sample starts a fresh window; the weights stay.
    void clear_history();
    // Every channel: weights zero.
    void clear_weights();

    int channels() const { return static_cast<int>(channels_.size()); }
    uint32_t length() const { return length_; }
    // The weights of channel `ch` (length() of them; null for a channel the filter does not
    // have). weights(ch)[L - 1] weights the newest sample of the window.
    const double* weights(int ch) const;
    // The step profile (length() doubles), null for a filter without channels.
    const double* steps() const { return steps_.empty() ? nullptr : steps_.data(); }

private:
    // The history keeps every sample twice, at k and at k + hist_len, so the L-sample window
    // that starts at any position p is contiguous at hist[p .. p + L - 1].
    // Each on lines of its own: the channels may run on different threads.
    struct Channel {
        PaddedArray weights;
        PaddedArray hist;
        size_t pos = 0;
    };

    uint32_t length_ = 0;  // L
    size_t hist_len_ = 0;  // H = L + d
    std::vector<double> steps_;
    std::vector<Channel> channels_;
};
