#include "dynamics/gain_curve.h"

#include <algorithm>

namespace {

// A released reduction below this is none: the gain returns to exactly 1 (a step of 1e-6 dB).
constexpr double kNoReduction = 1e-7;

}  // namespace

GainCurve::GainCurve(size_t attack, double release_coef)
    : attack_(std::max<size_t>(attack, 1)), release_coef_(release_coef), min_step_(2 * attack_ + 1),
      min_need_(2 * attack_ + 1), ring1_(attack_), ring2_(attack_)
{
}

void GainCurve::reset()
{
    n_ = 0;
    min_front_ = min_size_ = 0;
    reduction_ = 0.0;
    std::fill(ring1_.begin(), ring1_.end(), 0.0);
    std::fill(ring2_.begin(), ring2_.end(), 0.0);
    sum1_ = sum2_ = 0.0;
    nonzero1_ = nonzero2_ = 0;
}

double GainCurve::push(double need)
{
    const size_t window = min_step_.size();
    const uint64_t n = n_++;
    // sliding minimum over the steps n - window + 1 .. n
    if (min_size_ != 0 && min_step_[min_front_] + window <= n) {
        min_front_ = (min_front_ + 1) % window;
        --min_size_;
    }
    while (min_size_ != 0 && min_need_[(min_front_ + min_size_ - 1) % window] >= need)
        --min_size_;
    const size_t back = (min_front_ + min_size_) % window;
    min_step_[back] = n;
    min_need_[back] = need;
    ++min_size_;
    const double least = min_need_[min_front_];

    // the reduction falls at once to what the window needs and decays from there
    reduction_ *= release_coef_;
    if (reduction_ < kNoReduction)
        reduction_ = 0.0;
    reduction_ = std::max(reduction_, 1.0 - least);

    // two moving averages of `attack` steps each
    const size_t k = static_cast<size_t>(n % attack_);
    const double old1 = ring1_[k];
    ring1_[k] = reduction_;
    nonzero1_ += (reduction_ != 0.0) - (old1 != 0.0);
    sum1_ = nonzero1_ ? std::max(0.0, sum1_ + reduction_ - old1) : 0.0;
    const double avg1 = nonzero1_ ? sum1_ / static_cast<double>(attack_) : 0.0;

    const double old2 = ring2_[k];
    ring2_[k] = avg1;
    nonzero2_ += (avg1 != 0.0) - (old2 != 0.0);
    sum2_ = nonzero2_ ? std::max(0.0, sum2_ + avg1 - old2) : 0.0;
    const double avg2 = nonzero2_ ? sum2_ / static_cast<double>(attack_) : 0.0;
    return 1.0 - avg2;
}
