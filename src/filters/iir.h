// The table of IIR filter instances (5 uses x 6 channels) and the Butterworth design.
//
// An instance of order N realises
//     H(z) = (ff[0] + ff[1] z^-1 + ... + ff[N] z^-N) / (1 - fb[1] z^-1 - ... - fb[N] z^-N),
// so a design stores its numerator and denominator divided by den[0], with the feedback
// terms' sign already flipped.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int kIirUses = 5;
constexpr int kIirChannels = 6;
constexpr uint32_t kIirMaxOrder = 4;

enum : int {
    kIirUseButterworth = 0,
    kIirUseEmphasis = 1,
    kIirUseLowShelf = 2,
    kIirUseHighShelf = 3,
    kIirUsePeak = 4,
};

// 2 pi as the designs use it.
constexpr double kIirTwoPi = 6.283185307179586;

// ff[k] = num[k] / den[0] and fb[k] = den[k] / den[0] for k = 0 .. order.
void iir_normalise(const double* num, const double* den, uint32_t order, double* ff, double* fb);

// Stores the coefficients of instance (use, ch), sets its order (1, 2 or 4) and clears the
// histories of every instance. Returns false for an instance outside the table or another order.
bool iir_store(uint32_t order, const double* ff, const double* fb, int use, int ch);

// Filters `count` samples of x in place. An instance that was never designed leaves x unchanged.
void iir_run(double* x, size_t count, int use, int ch);
// iir_run on channels 0 .. channels - 1 of `use`, x[ch] holding channel ch; two channels of
// the same order are filtered in one pass, with the same results.
void iir_run_channels(double* const* x, int channels, size_t count, int use);

// Clears the input and output histories of all instances; coefficients and orders stay.
void iir_reset_all();

// Read access for tests and the characteristics files: the order (0 when never designed) and
// the order + 1 feed-forward and feedback coefficients (fb[0] is 1 and not used).
uint32_t iir_order_of(int use, int ch);
const double* iir_ff_of(int use, int ch);
const double* iir_fb_of(int use, int ch);

// Butterworth design by the bilinear transform with pre-warping: type 1 low-pass and 2
// high-pass of order 2 at f1, type 3 band-pass of order 4 between f1 and f2. Fills
// ff/fb (5 entries each) and returns the order, 0 for another type.
uint32_t butterworth_design(uint32_t type, double f1, double f2, double fs, double* ff, double* fb);
// butterworth_design into instance (use, ch), then every history cleared.
bool iir_butterworth_init(uint32_t type, double f1, double f2, double fs, int use, int ch);
