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

bool FftConvolution::prepare(const double* h, size_t length, size_t n)
{
    if (length == 0 || n < length + 1) {
        release();
        return false;
    }
    const size_t bins = n / 2 + 1;
    if (fft_.size() != n) {
        filter_ = FftArray{};
        own_ = Scratch{};
    }
    if (!filter_)
        filter_ = FftArray::complex(bins);
    if (!own_.frame)
        own_.frame = FftArray::real(n);
    if (!own_.spectrum)
        own_.spectrum = FftArray::complex(bins);
    if (!filter_ || !own_ || !fft_.init(n)) {
        release();
        return false;
    }
    length_ = length;
    segment_ = n - length + 1;
    // a transform pair costs about as much as this many direct-form outputs
    break_even_ = n * log2_of(n) / length;

    // the kernel by lag (0 = newest sample): the direct form's pairs and its centre tap
    double* k = own_.frame.data();
    std::fill(k, k + n, 0.0);
    const size_t m = (length - 1) / 2;
    for (size_t j = 0; j < m; ++j) {
        k[j] += h[j];
        k[length - 1 - j] += h[j];
    }
    k[m] += h[m];
    double* filter = filter_.data();
    fft_.forward(k, filter);
    const double scale = 1.0 / static_cast<double>(n);
    for (size_t j = 0; j < 2 * bins; ++j)
        filter[j] *= scale;
    return true;
}

FftConvolution::Piece FftConvolution::piece_at(size_t i, size_t count) const
{
    const size_t left = count - i;
    // a short remainder costs less in the direct form than a transform pair
    if (left < break_even_)
        return Piece{i, left, true};
    return Piece{i, std::min(segment_, left), false};
}

FftConvolution::Scratch FftConvolution::scratch() const
{
    const size_t n = fft_.size();
    Scratch s;
    s.frame = FftArray::real(n);
    s.spectrum = FftArray::complex(n / 2 + 1);
    return s;
}

void FftConvolution::run_piece(const double* h, const double* w, double* y, const Piece& p, const Scratch& s) const
{
    const size_t n = fft_.size(), len = length_, bins = n / 2 + 1;
    const size_t i = p.at, b = p.count;
    if (p.direct) {
        dot_symmetric_run(w + i, h, len, y + i, b);
        return;
    }
    double* frame = s.frame.data();
    double* spectrum = s.spectrum.data();
    // overlap-save: the window of b outputs is b + len - 1 inputs, the rest of the frame zero
    const size_t valid = b + len - 1;
    std::memcpy(frame, w + i, valid * sizeof(double));
    std::fill(frame + valid, frame + n, 0.0);
    fft_.forward(frame, spectrum);
    // bin 0 is the sum of the inputs: a NaN or an infinity among them would spread over the
    // whole segment, where the direct form keeps it within the outputs whose window holds it
    if (!std::isfinite(spectrum[0])) {
        dot_symmetric_run(w + i, h, len, y + i, b);
        return;
    }
    multiply(spectrum, filter_.data(), bins);
    fft_.inverse(spectrum, frame);
    std::memcpy(y + i, frame + len - 1, b * sizeof(double));
}

void FftConvolution::run(const double* h, const double* w, double* y, size_t count)
{
    for (size_t i = 0; i < count;) {
        const Piece p = piece_at(i, count);
        run_piece(h, w, y, p, own_);
        i += p.count;
    }
}
