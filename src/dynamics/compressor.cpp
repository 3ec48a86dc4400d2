#include "dynamics/compressor.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

namespace {

constexpr double kHoldReset = -1000.0;
// 10^(0.05 x) = exp(kDbToLn x)
const double kDbToLn = std::log(10.0) / 20.0;

struct CompInstance {
    std::vector<double> ring[kMaxChannels];
    int channels = 0;  // channels with a ring of n doubles
    int n = 0;         // window length
    int pos = 0;
    double sum[kMaxChannels] = {0.0, 0.0};
    double ratio = 1.0;           // R
    double hold_db = kHoldReset;  // H
    // Window sum that gave H: a larger sum is a higher level. 0 while H is reset, so
    // that only a level above the threshold (and thus above -1000 dB) can set H.
    double hold_sum = 0.0;
    // Gain for the current R, H and threshold, kept until one of them changes.
    double gain = 1.0;
    double gain_th = 0.0;
};

CompInstance g_comp[kCompInstances];

void reset_instance(CompInstance& s)
{
    for (int c = 0; c < s.channels; ++c)
        std::fill(s.ring[c].begin(), s.ring[c].begin() + s.n, 0.0);
    s.sum[0] = s.sum[1] = 0.0;
    s.pos = 0;
    s.ratio = 1.0;
    s.hold_db = kHoldReset;
    s.hold_sum = 0.0;
    s.gain = 1.0;
}

// One step of the gain computer. `above`: the level lies above the threshold; `rises`: it lies
// above H as well, and `level_db()` gives it. `hold_sum` is the window sum of that level.
template <class LevelDb>
inline double gain_step(CompInstance& s, bool above, bool rises, LevelDb level_db, double hold_sum, double th,
                        double ratio, double attack_step, double release_step)
{
    const double r_before = s.ratio;
    const double h_before = s.hold_db;
    if (above) {
        s.ratio = std::min(s.ratio + attack_step, ratio);
        if (rises) {
            s.hold_db = level_db();
            s.hold_sum = hold_sum;
        }
    } else {
        s.ratio = std::max(s.ratio - release_step, 1.0);
    }
    if (s.ratio == 1.0) {
        s.hold_db = kHoldReset;
        s.hold_sum = 0.0;
        s.gain = 1.0;
        return 1.0;
    }
    if (s.ratio != r_before || s.hold_db != h_before || th != s.gain_th) {
        // 10^(0.05 (th + (H - th) / R)) / 10^(0.05 H) in one power
        const double g = std::exp(kDbToLn * (th - s.hold_db) * (1.0 - 1.0 / s.ratio));
        s.gain = g >= 1.0 ? 1.0 : (g <= 0.0 ? 0.0 : g);
        s.gain_th = th;
    }
    return s.gain;
}

CompInstance* instance_of(int instance)
{
    if (instance < 0 || instance >= kCompInstances)
        return nullptr;
    return &g_comp[instance];
}

}  // namespace

bool comp_init(int channels, int rms, int instance)
{
    CompInstance* s = instance_of(instance);
    if (!s || channels < 1 || channels > kMaxChannels)
        return false;
    const int n = rms > 0 ? rms : 1;
    const int with_rings = std::max(s->channels, channels);
    try {
        for (int c = 0; c < with_rings; ++c)
            if (s->ring[c].size() < static_cast<size_t>(n))
                s->ring[c].assign(static_cast<size_t>(n), 0.0);
    } catch (const std::bad_alloc&) {
        comp_free();
        return false;
    }
    s->n = n;
    s->channels = with_rings;
    comp_reset();
    return true;
}

void comp_reset()
{
    for (CompInstance& s : g_comp)
        if (s.channels != 0)
            reset_instance(s);
}

void comp_free()
{
    for (CompInstance& s : g_comp) {
        for (auto& r : s.ring)
            std::vector<double>().swap(r);
        s.channels = 0;
        s.n = 0;
        reset_instance(s);
    }
}

double comp_step(double rate, double ratio, double msec)
{
    if (msec == 0.0)
        return 1000.0;
    return (ratio - 1.0) / (rate * msec * 0.001);
}

double comp_gain(double level_db, double threshold, double ratio, double attack_step, double release_step,
                 int instance)
{
    CompInstance* s = instance_of(instance);
    if (!s)
        return 1.0;
    const bool rises = level_db > s->hold_db;
    const double hold_sum = rises ? std::max(s->n, 1) * std::pow(10.0, 0.1 * level_db) : 0.0;
    return gain_step(
        *s, level_db > threshold, rises, [&] { return level_db; }, hold_sum, threshold, ratio, attack_step,
        release_step);
}

void comp_process(double rate, ChannelBuffers& buf, size_t count, int channels, double threshold, double ratio,
                  double attack, double release, int instance)
{
    CompInstance* sp = instance_of(instance);
    if (!sp || sp->channels == 0)
        return;
    CompInstance& s = *sp;
    const int nch = std::min(channels, s.channels);
    const int n = s.n;
    const double attack_step = comp_step(rate, ratio, attack);
    const double release_step = comp_step(rate, ratio, release);
    // The level lies above the threshold when the larger window sum exceeds this value:
    // 20 log10(sqrt(sum / n)) > th  <=>  sum > n 10^(th / 10).
    const double th_sum = n * std::pow(10.0, 0.1 * threshold);
    const double inv_n = 1.0 / n;

    double* x[kMaxChannels] = {buf.ch(0), nch > 1 ? buf.ch(1) : nullptr};
    double* ring[kMaxChannels] = {s.ring[0].data(), nch > 1 ? s.ring[1].data() : nullptr};
    int pos = s.pos;
    for (size_t j = 0; j < count; ++j) {
        if (++pos == n)
            pos = 0;
        for (int c = 0; c < nch; ++c) {
            const double v = x[c][j];
            double* r = ring[c];
            if (pos != 0) {
                s.sum[c] = s.sum[c] - r[pos] * r[pos] + v * v;
                r[pos] = v;
            } else {
                // once per window the sum starts afresh, so rounding cannot pile up
                r[0] = v;
                double t = 0.0;
                for (int k = 0; k < n; ++k)
                    t += r[k] * r[k];
                s.sum[c] = t;
            }
        }
        // a sum that rounded below 0 counts as 0 (and a NaN never wins)
        double level_sum = 0.0;
        for (int c = 0; c < nch; ++c)
            if (s.sum[c] > level_sum)
                level_sum = s.sum[c];
        const bool above = level_sum > th_sum;
        const bool rises = above && level_sum > s.hold_sum;
        const double g = gain_step(
            s, above, rises, [&] { return 20.0 * std::log10(std::sqrt(level_sum * inv_n)); }, level_sum, threshold,
            ratio, attack_step, release_step);
        for (int c = 0; c < nch; ++c)
            x[c][j] *= g;
    }
    s.pos = pos;
}
