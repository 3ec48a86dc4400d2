// Emphasis, shelving and peaking equalisers: first-order shelves and a second-order peak,
// designed by the bilinear transform with pre-warping and run as IirFilter.
#pragma once

#include <cstdint>

#include "filters/iir.h"

// Shelf kinds: the low shelf applies its gain below the corner region (unity at the Nyquist
// frequency), the high shelf above it (unity at DC).
enum : uint32_t {
    kShelfLow = 5,
    kShelfHigh = 6,
};

// De-emphasis: a high shelf from 1/(2 pi 50 us) to 1/(2 pi 15 us), -10.46 dB deep.
constexpr double kEmphasisCorner = 3183.098861837907;
// Gain of the emphasis shelf: 20 log10(0.3) for de-emphasis (sign +1), its opposite for emphasis.
double emphasis_gain_db(double emp_sign);

// The lower corner of a shelf whose transition ends at f: f x 10^(-|g|/20).
double shelf_lower_corner(double f, double g);

// First-order shelf of `kind` with its transition from fc to fc x 10^(|g|/20) and gain g dB
// (10^(g/20) at DC for the low shelf, at the Nyquist frequency for the high shelf).
// Fills ff/fb with 2 entries each.
void shelf_design(uint32_t kind, double* fb, double* ff, double fc, double g, double fs);
// Second-order peak with gain g dB at the pre-warped centre of lo .. hi, unity at DC and at the
// Nyquist frequency. Fills ff/fb with 3 entries each.
void peak_design(double* fb, double* ff, double lo, double hi, double g, double fs);

// What the peaking equaliser becomes for centre f and quality q at rate fs: the second-order
// peak over lo .. hi when that band fits between 0 and fs/2, otherwise a first-order low shelf
// (band reaching 0 Hz) or high shelf (band reaching fs/2) with its corner in `corner`.
struct PeakPlan {
    uint32_t kind = 0;  // 0 second-order peak, kShelfLow or kShelfHigh
    double lo = 0, hi = 0;
    double corner = 0;  // the shelf's corner, the frequency its design warps
};
PeakPlan peak_plan(double f, double q, double g, double fs);

// shelf_design as an IirDesign of order 1.
IirDesign shelf(uint32_t kind, double fc, double g, double fs);
// The peaking equaliser as peak_plan makes it: the second-order peak or a shelf; order 0 for a
// Q of 0 or less.
IirDesign peak(double f, double q, double g, double fs);
