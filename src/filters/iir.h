// IIR filters of order 1, 2 or 4 (one design, a history per channel) and the Butterworth design.
//
// A filter of order N realises
//     H(z) = (ff[0] + ff[1] z^-1 + ... + ff[N] z^-N) / (1 - fb[1] z^-1 - ... - fb[N] z^-N),
// so a design stores its numerator and denominator divided by den[0], with the feedback
// terms' sign already flipped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

constexpr uint32_t kIirMaxOrder = 4;

// 2 pi as the designs use it.
constexpr double kIirTwoPi = 6.283185307179586;

// The order (0: no filter) and the order + 1 feed-forward and feedback coefficients (fb[0] is 1
// and not used).
struct IirDesign {
    uint32_t order = 0;
    double ff[kIirMaxOrder + 1] = {};
    double fb[kIirMaxOrder + 1] = {};
};

// ff[k] = num[k] / den[0] and fb[k] = den[k] / den[0] for k = 0 .. order.
void iir_normalise(const double* num, const double* den, uint32_t order, double* ff, double* fb);

class IirFilter {
public:
    // No filter: leaves every sample unchanged.
    IirFilter() = default;
    // `design` for `channels` channels, histories cleared. A design of another order than 1,
    // 2 or 4 gives no filter.
    IirFilter(const IirDesign& design, int channels);

    // The design as made (order 0 when there is no filter).
    const IirDesign& design() const { return design_; }
    uint32_t order() const { return design_.order; }
    int channels() const { return static_cast<int>(history_.size()); }

    // Filters `count` samples of channel ch in place.
    void run(double* x, size_t count, int ch);
    // run on channels 0 .. channels - 1, x[ch] holding channel ch; channels 0 and 1, 2 and 3 and
    // so on are filtered two in one pass, with the same results.
    void run_channels(double* const* x, int channels, size_t count);
    // Clears the input and output histories; the design stays.
    void reset();

    // Histories as shift registers, newest first: xh[k] and yh[k] hold the input and output of
    // k + 1 samples ago.
    struct History {
        double xh[kIirMaxOrder] = {};
        double yh[kIirMaxOrder] = {};
    };

private:
    IirDesign design_;
    std::vector<History> history_;
};

// Butterworth design by the bilinear transform with pre-warping: type 1 low-pass and 2
// high-pass of order 2 at f1, type 3 band-pass of order 4 between f1 and f2. Fills
// ff/fb (5 entries each) and returns the order, 0 for another type.
uint32_t butterworth_design(uint32_t type, double f1, double f2, double fs, double* ff, double* fb);
// The same as an IirDesign (order 0 for another type).
IirDesign butterworth(uint32_t type, double f1, double f2, double fs);
