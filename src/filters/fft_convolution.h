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

    // run() in independent pieces, for sharing one run among threads: each piece is `count`
    // outputs from `at` on, by one transform or (`direct`) in the direct form, and runs with
    // arrays of its own (a Scratch), so that pieces of one run may go at the same time. The
    // pieces of run(count), run in any order, give exactly what run(count) gives.
    struct Piece {
        size_t at = 0;
        size_t count = 0;
        bool direct = false;
    };
    // The piece of run(count) that starts at output i (the first at 0, the next at the end of
    // the one before).
    Piece piece_at(size_t i, size_t count) const;
    // The most pieces a run of `count` outputs takes.
    size_t pieces_for(size_t count) const { return segment_ == 0 ? 1 : count / segment_ + 2; }
    // A transform frame and spectrum of this size; empty arrays when the memory is missing.
    struct Scratch {
        FftArray frame;
        FftArray spectrum;
        explicit operator bool() const { return frame && spectrum; }
    };
    Scratch scratch() const;
    // Piece p of a run over the window w and outputs y (as for run()).
    void run_piece(const double* h, const double* w, double* y, const Piece& p, const Scratch& s) const;
    // The same with the arrays of run() (one thread at a time).
    void run_piece(const double* h, const double* w, double* y, const Piece& p) const { run_piece(h, w, y, p, own_); }
    // Back to unprepared, releasing plans and arrays.
    void release() { *this = FftConvolution{}; }

private:
    size_t length_ = 0;      // filter taps
    size_t segment_ = 0;     // outputs per transform: n - length + 1
    size_t break_even_ = 0;  // shorter runs cost less in the direct form
    RealFft fft_;
    FftArray filter_;    // spectrum of the taps scaled by 1 / n: n / 2 + 1 complex values
    Scratch own_;        // the arrays of run(): a frame of n samples (one window of input, then
                         // its outputs) and n / 2 + 1 complex values
};
