// A linear-phase FIR filter as a stage runs it: its taps, and per channel a power-of-two ring of
// past input samples; long filters run by block convolution (FFT).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "filters/fft_convolution.h"
#include "stage/channel_buffers.h"
#include "stage/padded_array.h"
#include "stage/worker_pool.h"

// Ring length for a filter of `length` taps run in blocks of up to `block_frames` samples:
// the smallest power of two of at least block_frames + length - 1.
uint32_t fir_ring_length(uint32_t length, size_t block_frames);

// Move-only (it owns its block convolution's plans and arrays).
class FirFilter {
public:
    // Without taps: leaves every sample unchanged.
    FirFilter() = default;
    // The taps `coef` (none: no filter) for `channels` channels run in blocks of up to
    // `block_frames` samples. With `block_convolution`, a long filter gets its block
    // convolution, whose outputs equal the direct form's up to rounding; without it (or when
    // its memory or plans are missing) it runs in the direct form only.
    FirFilter(std::vector<double> coef, int channels, size_t block_frames, bool block_convolution = true);
    FirFilter(FirFilter&&) = default;
    FirFilter& operator=(FirFilter&&) = default;

    uint32_t length() const { return length_; }
    const std::vector<double>& coefficients() const { return coef_; }
    int channels() const { return static_cast<int>(rings_.size()); }
    uint32_t ring_length() const { return ring_len_; }
    uint32_t position(int ch) const { return rings_[ch].pos; }
    bool block_convolution() const { return !rings_.empty() && rings_[0].fft.size() != 0; }
    // About the multiply-adds that filtering one sample takes.
    double work_per_sample() const;

    // Filters `count` samples of channel ch in place; the output lags the input by
    // (length - 1) / 2. Touches only channel ch's state: channels may run at the same time.
    void run(double* x, size_t count, int ch);
    // Filters `count` samples of channels 0 .. channels - 1 of `buf` in place, on the threads
    // of `pool` (null: the calling thread), with the same results as run() channel by channel:
    // by block convolution the segments of a block are shared, so that even one channel keeps
    // every thread busy; in the direct form the channels are.
    void run(ChannelBuffers& buf, size_t count, int channels, WorkerPool* pool);
    // Every channel forgets its last `delta` input samples; exact for delta up to block_frames.
    void rewind(uint32_t delta);
    // All rings zero, all write positions 0; the taps stay.
    void reset();

private:
    // The ring keeps every entry twice, at k and at k + ring_len, so the L-sample window ending
    // at any position p is contiguous at data[p + ring_len - L + 1 .. p + ring_len].
    struct Ring {
        PaddedArray data;  // on lines of its own: the channels may run on different threads
        uint32_t pos = 0;
        FftConvolution fft;  // the channel's block convolution (its own arrays)
    };
    // One piece of a block convolution shared among threads.
    struct Item {
        int ch = 0;
        const double* w = nullptr;  // the window of its run
        double* y = nullptr;        // the outputs of its run
        FftConvolution::Piece piece;
    };

    // Stores the inputs x[0 .. n - 1] of channel ch from its write position on: one copy (0:
    // the ring, 1: its mirror), so that the two go on different threads.
    void store(int ch, const double* x, size_t n, int copy);
    // The window whose last sample is input i after the write position of channel ch.
    const double* window(int ch, size_t i) const;
    // run(buf, ...) by shared block convolution, for n samples at most one chunk.
    void run_shared_chunk(ChannelBuffers& buf, size_t at, size_t n, int channels, WorkerPool& pool);

    std::vector<double> coef_;
    uint32_t length_ = 0;
    uint32_t ring_len_ = 0;
    std::vector<Ring> rings_;
    std::vector<Item> items_;                          // the pieces of a chunk's channels
    std::vector<FftConvolution::Scratch> scratch_;     // the arrays of the threads, one each
};
