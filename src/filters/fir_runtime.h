// The table of FIR filter instances: 3 uses x 6 channels, each with its coefficients and a
// power-of-two ring of past input samples.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int kFirUses = 3;       // 0 band filter, 1 equaliser, 2 filter in front of the silence detector
constexpr int kFirChannels = 6;

enum : int {
    kFirUseBand = 0,
    kFirUseEq = 1,
    kFirUseNosound = 2,
};

// Ring length for a filter of `length` taps run in blocks of up to `block_frames` samples:
// the smallest power of two of at least block_frames + length - 1.
uint32_t fir_ring_length(uint32_t length, size_t block_frames);

// Prepares instance (use, ch) for `length` taps and blocks of up to `block_frames` samples;
// arrays are allocated where missing or too small. Resets every instance.
// Returns false for an instance number outside the table or a length of 0.
bool fir_alloc(uint32_t length, size_t block_frames, int use, int ch);
// fir_alloc, then the design of the coefficients (see fir_design), then fir_prepare_run.
bool fir_init(uint32_t type, uint32_t length, double rate, double atten_db, uint32_t f1, uint32_t f2,
              size_t block_frames, int use, int ch);
// To be called once the coefficients are final: long filters get their block convolution
// (FFT), whose outputs equal the direct form's up to rounding.
void fir_prepare_run(int use, int ch);
// Block convolution on (the default) or off for every instance; off runs the direct form only.
void fir_set_block_convolution(bool on);
// The coefficient array of an allocated instance (length taps), null otherwise.
double* fir_coefficients(int use, int ch);
// Filters `count` samples of x in place; the output lags the input by (length - 1) / 2.
// An instance that was never allocated leaves x unchanged.
void fir_run(double* x, size_t count, int use, int ch);
// Forgets the last `delta` input samples; exact for delta up to block_frames.
void fir_rewind(uint32_t delta, int use, int ch);
// All rings zero, all write positions 0; coefficients stay.
void fir_reset_all();
// Releases every instance.
void fir_free_all();

// Read access for tests and the characteristics files.
uint32_t fir_length_of(int use, int ch);
uint32_t fir_ring_length_of(int use, int ch);
uint32_t fir_position_of(int use, int ch);
