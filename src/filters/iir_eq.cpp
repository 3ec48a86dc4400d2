/*
 * Turns equaliser settings into normalised coefficients for IirFilter. peak asks peak_plan whether
 * the band fits, then goes to peak_design or to shelf; both design functions build a numerator and
 * denominator from pre-warped tangents and pass them to iir_normalise. No state is kept between
 * calls. The design functions take fb before ff, whereas iir_normalise takes ff first.
 */
#include "filters/iir_eq.h"

#include <cmath>

#include "filters/iir.h"

double emphasis_gain_db(double emp_sign)
{
    return 20.0 * std::log10(0.3) * emp_sign;
}

// The sign of g does not matter: f = 1000 with g = 20 or -20 gives 100.
double shelf_lower_corner(double f, double g)
{
    if (f == 0.0)
        return 0.0;
    // through the time constant 1/(2 pi f), lengthened by 10^(|g|/20)
    return 1.0 / ((1.0 / (kIirTwoPi * f)) / std::pow(10.0, -0.05 * std::fabs(g)) * kIirTwoPi);
}

void shelf_design(uint32_t kind, double* fb, double* ff, double fc, double g, double fs)
{
    const double t = std::tan(kIirTwoPi * fc / (2.0 * fs));
    // At most 1 for boost and cut alike: 20 and -20 dB both give 0.1. The branches below use the
    // sign of g, and a boost is the reciprocal of the matching cut.
    const double gl = std::pow(10.0, -0.05 * std::fabs(g));
    double num[2], den[2];
    if (kind == kShelfHigh) {
        if (g < 0) {
            den[0] = 1 + t, den[1] = 1 - t;
            num[0] = gl + t, num[1] = t - gl;
        } else {
            den[0] = gl + t, den[1] = gl - t;
            num[0] = 1 + t, num[1] = t - 1;
        }
    } else {
        if (g >= 0) {
            den[0] = 1 + t, den[1] = 1 - t;
            num[0] = (gl + t) / gl, num[1] = (t - gl) / gl;
        } else {
            den[0] = gl + t, den[1] = gl - t;
            num[0] = gl * (1 + t), num[1] = gl * (t - 1);
        }
    }
    iir_normalise(num, den, 1, ff, fb);
    // ff[0] stays as the constant gain: 10^(g/20) for a high shelf, 1 for a low one.
    if (t == 0.0) {
        // a corner at 0 Hz leaves a constant gain; its pole at z = 1, cancelled only in exact
        // arithmetic, would let rounding errors accumulate
        ff[1] = 0.0;
        fb[1] = 0.0;
    }
}

void peak_design(double* fb, double* ff, double lo, double hi, double g, double fs)
{
    const double gl = std::pow(10.0, -0.05 * std::fabs(g));
    const double t1 = std::tan(kIirTwoPi * lo / (2.0 * fs));
    const double t2 = std::tan(kIirTwoPi * hi / (2.0 * fs));
    const double p = t2 * t1;
    const double d = t2 - t1;
    double num[3], den[3];
    // g = 0 takes the other branch with gl = 1, where numerator and denominator cancel to a flat
    // response.
    if (g > 0) {
        den[0] = d + p + 1;
        den[1] = 2 * (1 - p);
        den[2] = d - p - 1;
        num[0] = (gl * (p + 1) + d) / gl;
        num[1] = 2 * (p - 1);
        num[2] = (gl * (p + 1) - d) / gl;
    } else {
        den[0] = gl * (p + 1) + d;
        den[1] = 2 * gl * (1 - p);
        den[2] = d - gl * (p + 1);
        num[0] = gl * (1 + p + d);
        num[1] = 2 * gl * (p - 1);
        num[2] = gl * (1 + p - d);
    }
    iir_normalise(num, den, 2, ff, fb);
}

// The band is f / q wide around f: 1000 Hz with q = 1 gives 500 to 1500, and q = 0.5 reaches 0 and
// becomes a low shelf with corner 2000. If both limits are hit, the low shelf wins. q must not be
// 0.
PeakPlan peak_plan(double f, double q, double g, double fs)
{
    PeakPlan p;
    const double d = (0.5 / q) * f;
    p.lo = f - d;
    p.hi = d + f;
    // A band touching 0 Hz or fs/2 would put a pole of the second-order design on the unit
    // circle; the shelf gives the same response without it.
    if (p.lo <= 0) {
        p.kind = kShelfLow;
        p.corner = p.hi;
    } else if (p.hi >= fs * 0.5) {
        p.kind = kShelfHigh;
        p.corner = shelf_lower_corner(p.lo, g);
    }
    return p;
}

IirDesign shelf(uint32_t kind, double fc, double g, double fs)
{
    IirDesign d;
    shelf_design(kind, d.fb, d.ff, fc, g, fs);
    // shelf_design leaves the order alone; at 0, IirFilter would not filter at all.
    d.order = 1;
    return d;
}

IirDesign peak(double f, double q, double g, double fs)
{
    // Written as a negation so that a NaN q is turned away too.
    if (!(q > 0))
        return {};
    const PeakPlan p = peak_plan(f, q, g, fs);
    if (p.kind != 0)
        return shelf(p.kind, p.corner, g, fs);
    IirDesign d;
    peak_design(d.fb, d.ff, p.lo, p.hi, g, fs);
    d.order = 2;
    return d;
}
