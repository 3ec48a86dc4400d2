#include "filters/adaptive_filter.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

#include "config/time_count.h"
#include "filters/dot_product.h"
#include "filters/fir_design.h"

namespace {

constexpr const char* kNoMemory = "\nNot enough memory for the delay of the ADP filter.\n";

// Step per tap: a Kaiser window over the L taps, 2 / L x level at the centre.
void design_steps(double* mu, uint32_t length, double atten_db, double level)
{
    const double mu0 = 2.0 / length * level;
    const double beta = kaiser_beta(atten_db);
    const double i0_beta = bessel_i0(beta);
    const double span = length > 1 ? length - 1.0 : 1.0;
    for (uint32_t k = 0; k < length; ++k) {
        const double r = length > 1 ? (2.0 * k - (length - 1.0)) / span : 0.0;
        mu[k] = bessel_i0(beta * std::sqrt(1.0 - r * r)) * mu0 / i0_beta;
    }
}

}  // namespace

uint64_t adp_delay_samples(uint32_t delay_msec, uint32_t rate)
{
    return time_to_count(rate, delay_msec * 0.001);
}

Status AdaptiveFilter::create(uint32_t length, double atten_db, double level, uint64_t delay, int channels,
                              AdaptiveFilter& out)
{
    if (length == 0 || channels < 1)
        return Status::failure("\nThe ADP filter cannot run with these settings.\n");
    // The history holds L + d samples twice per channel. It is bounded so that no header rate
    // can make it exhaust the machine: 2^22 samples cover 5 s of delay at 768 kHz with the
    // longest filter (at most 64 MiB per channel).
    if (length > kAdpMaxHistory || delay > kAdpMaxHistory - length)
        return Status::failure(kNoMemory);
    AdaptiveFilter f;
    f.length_ = length;
    f.hist_len_ = static_cast<size_t>(length + delay);
    try {
        f.steps_.resize(length);
        f.channels_.resize(static_cast<size_t>(channels));
        for (Channel& c : f.channels_) {
            c.weights.assign(length, 0.0);
            c.hist.assign(2 * f.hist_len_, 0.0);
        }
    } catch (const std::bad_alloc&) {
        return Status::failure(kNoMemory);
    } catch (const std::length_error&) {
        return Status::failure(kNoMemory);
    }
    design_steps(f.steps_.data(), length, atten_db, level);
    out = std::move(f);
    return {};
}

void AdaptiveFilter::run(double* x, size_t count, int ch)
{
    if (ch < 0 || ch >= channels())
        return;
    Channel& s = channels_[static_cast<size_t>(ch)];
    const size_t len = length_;
    const size_t hist_len = hist_len_;
    const double* mu = steps_.data();
    double* w = s.weights.data();
    double* hist = s.hist.data();
    size_t p = s.pos;
    const DotSampleKernels k = dot_sample_kernels();

    if (count == 0)
        return;
    // the window x[n - L - d] .. x[n - d - 1], oldest first, at hist + p; the next sample's
    // window is at hist + p + 1 (past hist_len it reads the second copies, equal to the first)
    double prediction = k.dot(hist + p, w, len);
    for (size_t i = 0; i < count; ++i) {
        const double* window = hist + p;
        const double in = x[i];
        const double e = in - prediction;
        x[i] = e;
        // With d = 0 the new sample is the newest of the next window (its second copy) and takes
        // the place of the oldest of this one (its first copy), which the update still reads.
        hist[p + hist_len] = in;
        if (i + 1 < count)
            prediction = k.update_dot(w, mu, e, window, window + 1, len);
        else
            k.add_scaled(w, mu, e, window, len);
        hist[p] = in;
        if (++p == hist_len)
            p = 0;
    }
    s.pos = p;
}

void AdaptiveFilter::clear_history()
{
    for (Channel& s : channels_) {
        std::fill(s.hist.begin(), s.hist.end(), 0.0);
        s.pos = 0;
    }
}

void AdaptiveFilter::clear_weights()
{
    for (Channel& s : channels_)
        std::fill(s.weights.begin(), s.weights.end(), 0.0);
}

const double* AdaptiveFilter::weights(int ch) const
{
    return ch >= 0 && ch < channels() ? channels_[static_cast<size_t>(ch)].weights.data() : nullptr;
}
