#include "dynamics/compressor.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kHoldReset = -1000.0;
// 10^(0.05 x) = exp(kDbToLn x)
const double kDbToLn = std::log(10.0) / 20.0;

}  // namespace

Compressor::Compressor(int channels, int rms)
    : channels_(channels < 1 ? 1 : channels),
      n_(rms > 0 ? rms : 1),
      ring_(static_cast<size_t>(channels_) * static_cast<size_t>(n_), 0.0),
      sum_(static_cast<size_t>(channels_), 0.0),
      x_(static_cast<size_t>(channels_), nullptr),
      ring_at_(static_cast<size_t>(channels_), nullptr),
      hold_db_(kHoldReset)
{
    for (size_t c = 0; c < ring_at_.size(); ++c)
        ring_at_[c] = ring_.data() + c * static_cast<size_t>(n_);
}

void Compressor::reset()
{
    std::fill(ring_.begin(), ring_.end(), 0.0);
    std::fill(sum_.begin(), sum_.end(), 0.0);
    pos_ = 0;
    ratio_ = 1.0;
    hold_db_ = kHoldReset;
    hold_sum_ = 0.0;
    gain_ = 1.0;
}

// One step of the gain computer. `above`: the level lies above the threshold; `rises`: it lies
// above H as well, and `level_db()` gives it. `hold_sum` is the window sum of that level.
template <class LevelDb>
inline double Compressor::gain_step(bool above, bool rises, LevelDb level_db, double hold_sum, double th,
                                    double ratio, double attack_step, double release_step)
{
    const double r_before = ratio_;
    const double h_before = hold_db_;
    if (above) {
        ratio_ = std::min(ratio_ + attack_step, ratio);
        if (rises) {
            hold_db_ = level_db();
            hold_sum_ = hold_sum;
        }
    } else {
        ratio_ = std::max(ratio_ - release_step, 1.0);
    }
    if (ratio_ == 1.0) {
        hold_db_ = kHoldReset;
        hold_sum_ = 0.0;
        gain_ = 1.0;
        return 1.0;
    }
    if (ratio_ != r_before || hold_db_ != h_before || th != gain_th_) {
        // 10^(0.05 (th + (H - th) / R)) / 10^(0.05 H) in one power
        const double g = std::exp(kDbToLn * (th - hold_db_) * (1.0 - 1.0 / ratio_));
        gain_ = g >= 1.0 ? 1.0 : (g <= 0.0 ? 0.0 : g);
        gain_th_ = th;
    }
    return gain_;
}

double comp_step(double rate, double ratio, double msec)
{
    if (msec == 0.0)
        return 1000.0;
    return (ratio - 1.0) / (rate * msec * 0.001);
}

double Compressor::gain(double level_db, double threshold, double ratio, double attack_step, double release_step)
{
    const bool rises = level_db > hold_db_;
    const double hold_sum = rises ? n_ * std::pow(10.0, 0.1 * level_db) : 0.0;
    return gain_step(
        level_db > threshold, rises, [&] { return level_db; }, hold_sum, threshold, ratio, attack_step,
        release_step);
}

void Compressor::process(double rate, ChannelBuffers& buf, size_t count, int channels, double threshold,
                         double ratio, double attack, double release)
{
    const int nch = std::min(channels, channels_);
    Steps st;
    st.threshold = threshold;
    st.ratio = ratio;
    st.attack_step = comp_step(rate, ratio, attack);
    st.release_step = comp_step(rate, ratio, release);
    // The level lies above the threshold when the larger window sum exceeds this value:
    // 20 log10(sqrt(sum / n)) > th  <=>  sum > n 10^(th / 10).
    st.th_sum = n_ * std::pow(10.0, 0.1 * threshold);
    st.inv_n = 1.0 / n_;
    for (int c = 0; c < nch; ++c)
        x_[static_cast<size_t>(c)] = buf.ch(c);
    if (nch <= 2)
        run<2>(count, nch, st);
    else
        run<0>(count, nch, st);
}

template <int C>
void Compressor::run(size_t count, int channels, const Steps& steps)
{
    // a copy the sample stores cannot change, so that it stays in registers
    const Steps st = steps;
    // up to two channels with their arrays held in registers, more from the member vectors
    const int nch = channels;
    double* x[C > 0 ? C : 1] = {};
    double* ring[C > 0 ? C : 1] = {};
    double* const* xs = x_.data();
    double* const* rings = ring_at_.data();
    if constexpr (C > 0) {
        for (int c = 0; c < nch; ++c) {
            x[c] = x_[static_cast<size_t>(c)];
            ring[c] = ring_at_[static_cast<size_t>(c)];
        }
        xs = x;
        rings = ring;
    }
    const int n = n_;
    double* sum = sum_.data();
    int pos = pos_;
    for (size_t j = 0; j < count; ++j) {
        if (++pos == n)
            pos = 0;
        for (int c = 0; c < nch; ++c) {
            const double v = xs[c][j];
            double* r = rings[c];
            if (pos != 0) {
                sum[c] = sum[c] - r[pos] * r[pos] + v * v;
                r[pos] = v;
            } else {
                // once per window the sum starts afresh, so rounding cannot pile up
                r[0] = v;
                double t = 0.0;
                for (int k = 0; k < n; ++k)
                    t += r[k] * r[k];
                sum[c] = t;
            }
        }
        // a sum that rounded below 0 counts as 0 (and a NaN never wins)
        double level_sum = 0.0;
        for (int c = 0; c < nch; ++c) {
            if constexpr (C == 0)
                if (c == follower_)
                    continue;
            if (sum[c] > level_sum)
                level_sum = sum[c];
        }
        const bool above = level_sum > st.th_sum;
        const bool rises = above && level_sum > hold_sum_;
        const double g = gain_step(
            above, rises, [&] { return 20.0 * std::log10(std::sqrt(level_sum * st.inv_n)); }, level_sum,
            st.threshold, st.ratio, st.attack_step, st.release_step);
        for (int c = 0; c < nch; ++c)
            xs[c][j] *= g;
    }
    pos_ = pos;
}
