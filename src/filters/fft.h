// Discrete Fourier transforms of real data through FFTW: one forward (real to complex) and one
// inverse (complex to real) plan per transform size, made once and then run on any FftArray
// (the plans need the arrays' alignment). Arrays and plans free themselves.
#pragma once

#include <cstddef>

struct fftw_plan_s;

// An array for the transforms, aligned as the plans require: doubles, or complex values stored
// as (real, imaginary) pairs of doubles. Empty (null data) when not allocated or when the
// memory is missing.
class FftArray {
public:
    FftArray() = default;
    static FftArray real(size_t count);
    static FftArray complex(size_t count);
    FftArray(FftArray&& other) noexcept;
    FftArray& operator=(FftArray&& other) noexcept;
    FftArray(const FftArray&) = delete;
    FftArray& operator=(const FftArray&) = delete;
    ~FftArray();

    double* data() const { return p_; }
    double& operator[](size_t i) const { return p_[i]; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    explicit FftArray(double* p) : p_(p) {}
    double* p_ = nullptr;
};

class RealFft {
public:
    RealFft() = default;
    RealFft(RealFft&& other) noexcept;
    RealFft& operator=(RealFft&& other) noexcept;
    RealFft(const RealFft&) = delete;
    RealFft& operator=(const RealFft&) = delete;
    ~RealFft();

    // Plans both directions for size n (n >= 2); planning estimates, so it is quick and gives
    // the same plan on every run. Keeps existing plans of the same size. False (and nothing
    // planned) when FFTW cannot plan.
    bool init(size_t n);
    // Transform size; 0 when not planned.
    size_t size() const { return n_; }
    // spectrum[k] = sum over j < n of x[j] exp(-2 pi i j k / n), for k <= n / 2 (n / 2 + 1
    // complex values). x is kept.
    void forward(double* x, double* spectrum) const;
    // x[j] = sum over k < n of spectrum[k] exp(2 pi i j k / n), the upper half taken as the
    // conjugate of the lower: n times the inverse transform. The spectrum is overwritten.
    void inverse(double* spectrum, double* x) const;

private:
    void release();
    size_t n_ = 0;
    fftw_plan_s* forward_plan_ = nullptr;  // n reals to n / 2 + 1 complex values
    fftw_plan_s* inverse_plan_ = nullptr;  // n / 2 + 1 complex values to n reals, unscaled
};
