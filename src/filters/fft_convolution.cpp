#include "filters/fft_convolution.h"

#include <algorithm>
#include <cmath>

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

// Decimation in frequency: natural order in, bit-reversed order out.
void forward(double* __restrict re, double* __restrict im, const double* __restrict twr,
             const double* __restrict twi, size_t n)
{
    for (size_t h = n / 2; h >= 2; h /= 2) {
        const double* wr = twr + h;
        const double* wi = twi + h;
        for (size_t k = 0; k < n; k += 2 * h) {
            double* ar = re + k;
            double* ai = im + k;
            double* br = re + k + h;
            double* bi = im + k + h;
            for (size_t j = 0; j < h; ++j) {
                const double xr = ar[j], xi = ai[j], yr = br[j], yi = bi[j];
                ar[j] = xr + yr;
                ai[j] = xi + yi;
                const double dr = xr - yr, di = xi - yi;
                br[j] = dr * wr[j] - di * wi[j];
                bi[j] = dr * wi[j] + di * wr[j];
            }
        }
    }
    for (size_t k = 0; k < n; k += 2) {
        const double xr = re[k], xi = im[k], yr = re[k + 1], yi = im[k + 1];
        re[k] = xr + yr;
        im[k] = xi + yi;
        re[k + 1] = xr - yr;
        im[k + 1] = xi - yi;
    }
}

// Decimation in time with conjugate twiddles: bit-reversed order in, natural order out
// (unscaled inverse).
void inverse(double* __restrict re, double* __restrict im, const double* __restrict twr,
             const double* __restrict twi, size_t n)
{
    for (size_t k = 0; k < n; k += 2) {
        const double xr = re[k], xi = im[k], yr = re[k + 1], yi = im[k + 1];
        re[k] = xr + yr;
        im[k] = xi + yi;
        re[k + 1] = xr - yr;
        im[k + 1] = xi - yi;
    }
    for (size_t h = 2; h < n; h *= 2) {
        const double* wr = twr + h;
        const double* wi = twi + h;
        for (size_t k = 0; k < n; k += 2 * h) {
            double* ar = re + k;
            double* ai = im + k;
            double* br = re + k + h;
            double* bi = im + k + h;
            for (size_t j = 0; j < h; ++j) {
                const double yr = br[j] * wr[j] + bi[j] * wi[j];
                const double yi = bi[j] * wr[j] - br[j] * wi[j];
                const double xr = ar[j], xi = ai[j];
                ar[j] = xr + yr;
                ai[j] = xi + yi;
                br[j] = xr - yr;
                bi[j] = xi - yi;
            }
        }
    }
}

void multiply(double* __restrict re, double* __restrict im, const double* __restrict fr,
              const double* __restrict fi, size_t n)
{
    for (size_t k = 0; k < n; ++k) {
        const double r = re[k] * fr[k] - im[k] * fi[k];
        const double i = re[k] * fi[k] + im[k] * fr[k];
        re[k] = r;
        im[k] = i;
    }
}

// Copies `valid` samples and clears the rest of the transform.
void load(double* dst, const double* src, size_t valid, size_t n)
{
    std::copy(src, src + valid, dst);
    std::fill(dst + valid, dst + n, 0.0);
}

}  // namespace

size_t fft_size_for(size_t length, size_t block_frames)
{
    if (length < kMinTaps)
        return 0;
    const size_t p = power_of_two_at_least(length);
    // four times the length keeps the share of the overlap small; for long filters twice the
    // length keeps the transform within the processor's caches
    size_t n = p <= 2048 ? 4 * p : 2 * p;
    const size_t fit = power_of_two_at_least(std::max<size_t>(block_frames, 1) + length - 1);
    if (fit < n)
        n = std::max(fit, 2 * p);
    return n;
}

void fft_conv_prepare(FftConvolution& fc, const double* h, size_t length, size_t n)
{
    fc.n = n;
    fc.length = length;
    fc.segment = n - length + 1;
    fc.twiddle_re.assign(n, 0.0);
    fc.twiddle_im.assign(n, 0.0);
    const double pi = 3.141592653589793;
    for (size_t half = 1; half < n; half *= 2)
        for (size_t j = 0; j < half; ++j) {
            const double a = -pi * static_cast<double>(j) / static_cast<double>(half);
            fc.twiddle_re[half + j] = std::cos(a);
            fc.twiddle_im[half + j] = std::sin(a);
        }

    // the kernel by lag (0 = newest sample): the direct form's pairs and its centre tap
    const size_t m = (length - 1) / 2;
    fc.filter_re.assign(n, 0.0);
    fc.filter_im.assign(n, 0.0);
    for (size_t j = 0; j < m; ++j) {
        fc.filter_re[j] += h[j];
        fc.filter_re[length - 1 - j] += h[j];
    }
    fc.filter_re[m] += h[m];
    forward(fc.filter_re.data(), fc.filter_im.data(), fc.twiddle_re.data(), fc.twiddle_im.data(), n);
    const double scale = 1.0 / static_cast<double>(n);
    for (size_t k = 0; k < n; ++k) {
        fc.filter_re[k] *= scale;
        fc.filter_im[k] *= scale;
    }
    fc.work_re.assign(n, 0.0);
    fc.work_im.assign(n, 0.0);
}

void fft_conv_run(FftConvolution& fc, const double* h, const double* w, double* y, size_t count)
{
    const size_t n = fc.n, len = fc.length, seg = fc.segment;
    // a transform pair costs about as much as this many direct-form outputs
    const size_t break_even = n * log2_of(n) * 4 / len;
    double* re = fc.work_re.data();
    double* im = fc.work_im.data();
    size_t i = 0;
    while (i < count) {
        const size_t left = count - i;
        if (left < break_even) {
            dot_symmetric_run(w + i, h, len, y + i, left);
            return;
        }
        // two segments at once: the first in the real part, the second in the imaginary part
        const size_t b1 = std::min(seg, left);
        const size_t b2 = std::min(seg, left - b1);
        load(re, w + i, b1 + len - 1, n);
        if (b2 != 0)
            load(im, w + i + b1, b2 + len - 1, n);
        else
            std::fill(im, im + n, 0.0);
        forward(re, im, fc.twiddle_re.data(), fc.twiddle_im.data(), n);
        // bin 0 is the sum of the inputs: a NaN or an infinity among them would spread over the
        // whole segment, where the direct form keeps it within the outputs whose window holds it
        if (!std::isfinite(re[0]) || !std::isfinite(im[0])) {
            dot_symmetric_run(w + i, h, len, y + i, b1 + b2);
            i += b1 + b2;
            continue;
        }
        multiply(re, im, fc.filter_re.data(), fc.filter_im.data(), n);
        inverse(re, im, fc.twiddle_re.data(), fc.twiddle_im.data(), n);
        std::copy(re + len - 1, re + len - 1 + b1, y + i);
        std::copy(im + len - 1, im + len - 1 + b2, y + i + b1);
        i += b1 + b2;
    }
}

void fft_conv_free(FftConvolution& fc)
{
    fc = FftConvolution{};
}
