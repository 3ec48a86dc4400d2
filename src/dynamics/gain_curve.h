// The gain curve of a look-ahead limiter, from the gain each step of the signal needs (at most 1)
// to the gain it gets: a sliding minimum over the look-ahead, a release that lets the reduction
// decay exponentially, and two moving averages over the attack that turn every step into an
// S-shaped ramp. Every output gain is at or below the needs of its own step and of the steps on
// either side, so a peak read between two steps is held too. A step is a frame for the limiter
// and a block of frames when the loudness normaliser plans the limiter's work ahead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// A gain below this counts as a reduction in the limiter's report (0.01 dB).
constexpr double kReducedGain = 0.998849;

class GainCurve {
public:
    // Ramps of 2 x `attack` - 1 steps (attack >= 1); the reduction decays by `release_coef` per
    // step. Throws std::bad_alloc when its rings find no memory.
    GainCurve(size_t attack, double release_coef);
    // Steps between a need and the gain of its step.
    size_t delay() const { return 2 * attack_ - 1; }
    void reset();
    // A new release, from the next step on.
    void set_release(double release_coef) { release_coef_ = release_coef; }
    // Takes the need of the newest step and returns the gain of the step delay() steps
    // earlier (1 for the steps before the first).
    double push(double need);

private:
    size_t attack_;
    double release_coef_;
    uint64_t n_ = 0;                 // steps taken
    // sliding minimum of the needs over 2 x attack + 1 steps: a ring of (step, need) in
    // increasing order of need from the front
    std::vector<uint64_t> min_step_;
    std::vector<double> min_need_;
    size_t min_front_ = 0, min_size_ = 0;
    double reduction_ = 0.0;         // released reduction, 1 - gain
    // the two moving averages of the reduction: their rings, sums and the count of nonzero
    // entries (an average of zeros is exactly 0, whatever rounding the sums gathered)
    std::vector<double> ring1_, ring2_;
    double sum1_ = 0.0, sum2_ = 0.0;
    size_t nonzero1_ = 0, nonzero2_ = 0;
};
