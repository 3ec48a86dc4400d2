// Block convolution of long FIR filters by FFT (overlap-save). It gives the outputs of the
// direct form (dot_symmetric_run) up to rounding, at a cost per sample that grows with the
// logarithm of the length instead of the length.
#pragma once

#include <cstddef>

#include "filters/fft.h"

struct FftConvolution {
    size_t n = 0;           // transform size, a power of two; 0 when not prepared
    size_t length = 0;      // filter taps
    size_t segment = 0;     // outputs per transform: n - length + 1
    size_t break_even = 0;  // shorter runs cost less in the direct form
    RealFft fft;
    double* filter = nullptr;    // spectrum of the taps scaled by 1 / n: n / 2 + 1 complex values
    double* frame = nullptr;     // n samples: one window of input, then its outputs
    double* spectrum = nullptr;  // n / 2 + 1 complex values
};

// Transform size for a filter of `length` taps run in blocks of up to `block_frames` samples;
// 0 when the direct form is cheaper for such a filter.
size_t fft_size_for(size_t length, size_t block_frames);

// Prepares the transform of size n (a power of two above length) for the symmetric taps
// h[0 .. length - 1] as the direct form reads them; arrays of an earlier preparation of the
// same size are reused. False (and nothing prepared) when memory or the plans are missing.
bool fft_conv_prepare(FftConvolution& fc, const double* h, size_t length, size_t n);
// For i < count: y[i] = the direct-form output of the window w[i .. i + length - 1]
// (newest sample last). Short remainders are computed in the direct form.
void fft_conv_run(FftConvolution& fc, const double* h, const double* w, double* y, size_t count);
void fft_conv_free(FftConvolution& fc);
