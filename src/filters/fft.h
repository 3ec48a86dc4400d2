// Discrete Fourier transforms of real data through FFTW: one forward (real to complex) and one
// inverse (complex to real) plan per transform size, made once and then run on any arrays from
// fft_alloc_* (the plans need the arrays' alignment).
#pragma once

#include <cstddef>

struct fftw_plan_s;

struct RealFft {
    size_t n = 0;                        // transform size; 0 when not prepared
    fftw_plan_s* forward_plan = nullptr;  // n reals to n / 2 + 1 complex values
    fftw_plan_s* inverse_plan = nullptr;  // n / 2 + 1 complex values to n reals, unscaled
};

// Arrays for the transforms, aligned as the plans require: `count` doubles, or `count` complex
// values stored as (real, imaginary) pairs of doubles. Null when the memory is missing.
double* fft_alloc_real(size_t count);
double* fft_alloc_complex(size_t count);
// Releases an array from fft_alloc_* (null is allowed).
void fft_free_array(double* p);

// Plans both directions for size n (n >= 2); planning estimates, so it is quick and gives the
// same plan on every run. Keeps existing plans of the same size. False when FFTW cannot plan.
bool real_fft_init(RealFft& t, size_t n);
// spectrum[k] = sum over j < n of x[j] exp(-2 pi i j k / n), for k <= n / 2 (n / 2 + 1 complex
// values). x is kept.
void real_fft_forward(const RealFft& t, double* x, double* spectrum);
// x[j] = sum over k < n of spectrum[k] exp(2 pi i j k / n), the upper half taken as the
// conjugate of the lower: n times the inverse transform. The spectrum is overwritten.
void real_fft_inverse(const RealFft& t, double* spectrum, double* x);
void real_fft_free(RealFft& t);
