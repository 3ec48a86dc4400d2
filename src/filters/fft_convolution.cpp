#include "filters/fft_convolution.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "filters/dot_product.h"

namespace {

// Shorter filters run faster in the direct form.
constexpr size_t kMinTaps = 96;

size_t power_of_two_at_least(size_t v)
{
    size_t p = 1;
    while (p < v)
        p <<= 1;
    return p;
}

size_t log2_of(size_t n)
{
    size_t k = 0;
    while ((size_t{1} << k) < n)
        ++k;
    return k;
}

// s[k] *= f[k] for `bins` complex values stored as (real, imaginary) pairs.
void multiply(double* __restrict s, const double* __restrict f, size_t bins)
{
    for (size_t k = 0; k < 2 * bins; k += 2) {
        const double r = s[k] * f[k] - s[k + 1] * f[k + 1];
        const double i = s[k] * f[k + 1] + s[k + 1] * f[k];
        s[k] = r;
        s[k + 1] = i;
    }
}

void release_arrays(FftConvolution& fc)
{
    fft_free_array(fc.filter);
    fft_free_array(fc.frame);
    fft_free_array(fc.spectrum);
    fc.filter = fc.frame = fc.spectrum = nullptr;
}

}  // namespace

size_t fft_size_for(size_t length, size_t block_frames)
{
    if (length < kMinTaps)
        return 0;
    const size_t p = power_of_two_at_least(length);
    // Measured with FFTW on 65536-sample blocks: eight times the length is fastest up to 512
    // taps, four times beyond (a larger share of overlap costs less than a transform that
    // leaves the processor's caches).
    size_t n = p <= 512 ? 8 * p : 4 * p;
    const size_t fit = power_of_two_at_least(std::max<size_t>(block_frames, 1) + length - 1);
    if (fit < n)
        n = std::max(fit, 2 * p);
    return n;
}

bool fft_conv_prepare(FftConvolution& fc, const double* h, size_t length, size_t n)
{
    if (length == 0 || n < length + 1) {
        fft_conv_free(fc);
        return false;
    }
    const size_t bins = n / 2 + 1;
    if (fc.n != n) {
        release_arrays(fc);
        fc.n = 0;
    }
    if (!fc.filter)
        fc.filter = fft_alloc_complex(bins);
    if (!fc.frame)
        fc.frame = fft_alloc_real(n);
    if (!fc.spectrum)
        fc.spectrum = fft_alloc_complex(bins);
    if (!fc.filter || !fc.frame || !fc.spectrum || !real_fft_init(fc.fft, n)) {
        fft_conv_free(fc);
        return false;
    }
    fc.n = n;
    fc.length = length;
    fc.segment = n - length + 1;
    // a transform pair costs about as much as this many direct-form outputs
    fc.break_even = n * log2_of(n) / length;

    // the kernel by lag (0 = newest sample): the direct form's pairs and its centre tap
    double* k = fc.frame;
    std::fill(k, k + n, 0.0);
    const size_t m = (length - 1) / 2;
    for (size_t j = 0; j < m; ++j) {
        k[j] += h[j];
        k[length - 1 - j] += h[j];
    }
    k[m] += h[m];
    real_fft_forward(fc.fft, k, fc.filter);
    const double scale = 1.0 / static_cast<double>(n);
    for (size_t j = 0; j < 2 * bins; ++j)
        fc.filter[j] *= scale;
    return true;
}

void fft_conv_run(FftConvolution& fc, const double* h, const double* w, double* y, size_t count)
{
    const size_t n = fc.n, len = fc.length, seg = fc.segment, bins = n / 2 + 1;
    double* frame = fc.frame;
    double* spectrum = fc.spectrum;
    size_t i = 0;
    while (i < count) {
        const size_t left = count - i;
        if (left < fc.break_even) {
            dot_symmetric_run(w + i, h, len, y + i, left);
            return;
        }
        // overlap-save: the window of b outputs is b + len - 1 inputs, the rest of the frame zero
        const size_t b = std::min(seg, left);
        const size_t valid = b + len - 1;
        std::memcpy(frame, w + i, valid * sizeof(double));
        std::fill(frame + valid, frame + n, 0.0);
        real_fft_forward(fc.fft, frame, spectrum);
        // bin 0 is the sum of the inputs: a NaN or an infinity among them would spread over the
        // whole segment, where the direct form keeps it within the outputs whose window holds it
        if (!std::isfinite(spectrum[0])) {
            dot_symmetric_run(w + i, h, len, y + i, b);
            i += b;
            continue;
        }
        multiply(spectrum, fc.filter, bins);
        real_fft_inverse(fc.fft, spectrum, frame);
        std::memcpy(y + i, frame + len - 1, b * sizeof(double));
        i += b;
    }
}

void fft_conv_free(FftConvolution& fc)
{
    release_arrays(fc);
    real_fft_free(fc.fft);
    fc = FftConvolution{};
}
