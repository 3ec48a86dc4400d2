// Block convolution of long FIR filters by FFT (overlap-save). It gives the outputs of the
// direct form (dot_symmetric_run) up to rounding, at a cost per sample that grows with the
// logarithm of the length instead of the length.
#pragma once

#include <cstddef>
#include <vector>

struct FftConvolution {
    size_t n = 0;        // transform size, a power of two; 0 when not prepared
    size_t length = 0;   // filter taps
    size_t segment = 0;  // outputs per transform: n - length + 1
    std::vector<double> twiddle_re, twiddle_im;  // twiddle[h + j] = exp(-2 pi i j / 2h)
    std::vector<double> filter_re, filter_im;    // spectrum of the taps, scaled by 1 / n, transform order
    std::vector<double> work_re, work_im;
};

// Transform size for a filter of `length` taps run in blocks of up to `block_frames` samples;
// 0 when the direct form is cheaper for such a filter.
size_t fft_size_for(size_t length, size_t block_frames);

// Prepares the transform of size n (a power of two above length) for the symmetric taps
// h[0 .. length - 1] as the direct form reads them.
void fft_conv_prepare(FftConvolution& fc, const double* h, size_t length, size_t n);
// For i < count: y[i] = the direct-form output of the window w[i .. i + length - 1]
// (newest sample last). Short remainders are computed in the direct form.
void fft_conv_run(FftConvolution& fc, const double* h, const double* w, double* y, size_t count);
void fft_conv_free(FftConvolution& fc);
