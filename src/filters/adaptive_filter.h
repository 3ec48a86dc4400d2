// The adaptive filter: an LMS linear predictor per channel whose output is the prediction error.
// Each sample is predicted from the L samples that end `d` samples before it; what stays
// predictable across that delay (steady tones) is removed, the rest passes. The step size per
// tap follows a Kaiser window scaled by the level.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int kAdpChannels = 2;

// Delay in samples for a delay in milliseconds at `rate` Hz (time_to_count: truncated toward
// zero unless within 1e-9 of a whole number).
uint64_t adp_delay_samples(uint32_t delay_msec, uint32_t rate);

// Prepares `channels` channel slots for L = `length` taps and a delay of `delay` samples: the
// step profile from `level` and the attenuation `atten_db`, weights and history zero.
// Arrays are allocated where missing or too small. False when L is 0, the channel count is
// outside 1..2 or the history cannot be allocated.
// Longest history (L + d samples) adp_init accepts.
constexpr uint64_t kAdpMaxHistory = uint64_t{1} << 22;

bool adp_init(uint32_t length, double atten_db, double level, uint64_t delay, int channels);
// Replaces `count` samples of x by their prediction errors, adapting the weights after each
// sample. A slot that was never prepared leaves x unchanged.
void adp_run(double* x, size_t count, int ch);
// Both slots: history zero, the next sample starts a fresh window; the weights stay.
void adp_clear_history();
// Both slots: weights zero.
void adp_clear_weights();
// Releases both slots.
void adp_free();

// The final weights of both slots (null for a slot that was not prepared) and their count L.
// weights[ch][L - 1] weights the newest sample of the window.
struct AdpWeights {
    const double* weights[kAdpChannels];
    uint32_t length;
};
AdpWeights adp_weights_of();
// The step profile (L doubles), null before adp_init.
const double* adp_steps_of();
