// Block convolution of long FIR filters by FFT (overlap-save). It gives the outputs of the
// direct form (dot_symmetric_run) up to rounding, at a cost per sample that grows with the
// logarithm of the length instead of the length.
#pragma once

#include <cstddef>

#include "filters/fft.h"

// Transform size for a filter of `length` taps run in blocks of up to `block_frames` samples;
// 0 when the direct form is cheaper for such a filter.
size_t fft_size_for(size_t length, size_t block_frames);

// Move-only: owns its transform plans and arrays.
class FftConvolution {
public:
    // Prepares the transform of size n (a power of two above length) for the symmetric taps
    // h[0 .. length - 1] as the direct form reads them; arrays of an earlier preparation of the
    // same size are reused. False (and nothing prepared) when memory or the plans are missing.
    bool prepare(const double* h, size_t length, size_t n);
    // Transform size; 0 when not prepared.
    size_t size() const { return fft_.size(); }
    // Outputs per transform: n - length + 1.
    size_t segment() const { return segment_; }
    // For i < count: y[i] = the direct-form output of the window w[i .. i + length - 1]
    // (newest sample last). Short remainders are computed in the direct form.
    void run(const double* h, const double* w, double* y, size_t count);
    // Back to unprepared, releasing plans and arrays.
    void release() { *this = FftConvolution{}; }

private:
    size_t length_ = 0;      // filter taps
    size_t segment_ = 0;     // outputs per transform: n - length + 1
    size_t break_even_ = 0;  // shorter runs cost less in the direct form
    RealFft fft_;
    FftArray filter_;    // spectrum of the taps scaled by 1 / n: n / 2 + 1 complex values
    FftArray frame_;     // n samples: one window of input, then its outputs
    FftArray spectrum_;  // n / 2 + 1 complex values
};
