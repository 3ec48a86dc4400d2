#include "filters/adaptive_filter.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <stdexcept>
#include <vector>

#include "config/time_count.h"
#include "filters/dot_product.h"
#include "filters/fir_design.h"

namespace {

// The history keeps every sample twice, at k and at k + hist_len, so the L-sample window that
// starts at any position p is contiguous at hist[p .. p + L - 1].
struct AdpSlot {
    std::vector<double> weights;
    std::vector<double> hist;
    size_t pos = 0;
    bool active = false;
};

struct AdpState {
    uint32_t length = 0;   // L
    size_t hist_len = 0;   // H = L + d
    std::vector<double> steps;
    AdpSlot slot[kAdpChannels];
};

AdpState g_adp;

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

bool grow(std::vector<double>& v, size_t n)
{
    if (v.size() >= n)
        return true;
    try {
        v.assign(n, 0.0);
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
    return true;
}

}  // namespace

uint64_t adp_delay_samples(uint32_t delay_msec, uint32_t rate)
{
    return time_to_count(rate, delay_msec * 0.001);
}

bool adp_init(uint32_t length, double atten_db, double level, uint64_t delay, int channels)
{
    if (length == 0 || channels < 1 || channels > kAdpChannels)
        return false;
    // The history holds L + d samples twice per channel. It is bounded so that no header rate
    // can make it exhaust the machine: 2^22 samples cover 5 s of delay at 768 kHz with the
    // longest filter (at most 64 MiB per channel).
    if (delay > kAdpMaxHistory - length)
        return false;
    const size_t hist_len = static_cast<size_t>(length + delay);

    if (!grow(g_adp.steps, length))
        return false;
    for (int ch = 0; ch < channels; ++ch) {
        AdpSlot& s = g_adp.slot[ch];
        if (!grow(s.weights, length) || !grow(s.hist, 2 * hist_len))
            return false;
    }
    g_adp.length = length;
    g_adp.hist_len = hist_len;
    for (int ch = 0; ch < kAdpChannels; ++ch)
        g_adp.slot[ch].active = ch < channels;
    design_steps(g_adp.steps.data(), length, atten_db, level);
    adp_clear_history();
    adp_clear_weights();
    return true;
}

void adp_run(double* x, size_t count, int ch)
{
    if (ch < 0 || ch >= kAdpChannels || !g_adp.slot[ch].active)
        return;
    AdpSlot& s = g_adp.slot[ch];
    const size_t len = g_adp.length;
    const size_t hist_len = g_adp.hist_len;
    const double* mu = g_adp.steps.data();
    double* w = s.weights.data();
    double* hist = s.hist.data();
    size_t p = s.pos;

    for (size_t i = 0; i < count; ++i) {
        // the window x[n - L - d] .. x[n - d - 1], oldest first; the new sample is stored after
        // the update because with d = 0 it takes the place of the oldest one
        const double* window = hist + p;
        const double in = x[i];
        const double e = in - dot_product_of(window, w, len);
        x[i] = e;
        dot_add_scaled(w, mu, e, window, len);
        hist[p] = in;
        hist[p + hist_len] = in;
        if (++p == hist_len)
            p = 0;
    }
    s.pos = p;
}

void adp_clear_history()
{
    for (AdpSlot& s : g_adp.slot) {
        std::fill(s.hist.begin(), s.hist.end(), 0.0);
        s.pos = 0;
    }
}

void adp_clear_weights()
{
    for (AdpSlot& s : g_adp.slot)
        std::fill(s.weights.begin(), s.weights.end(), 0.0);
}

void adp_free()
{
    for (AdpSlot& s : g_adp.slot) {
        std::vector<double>().swap(s.weights);
        std::vector<double>().swap(s.hist);
        s.pos = 0;
        s.active = false;
    }
    std::vector<double>().swap(g_adp.steps);
    g_adp.length = 0;
    g_adp.hist_len = 0;
}

AdpWeights adp_weights_of()
{
    AdpWeights r{};
    r.length = g_adp.length;
    for (int ch = 0; ch < kAdpChannels; ++ch)
        r.weights[ch] = g_adp.slot[ch].active ? g_adp.slot[ch].weights.data() : nullptr;
    return r;
}

const double* adp_steps_of()
{
    return g_adp.length != 0 ? g_adp.steps.data() : nullptr;
}
