#include "filters/fir_eq.h"

#include <cmath>
#include <vector>

#include "filters/fir_design.h"

const double kFirEqCentres10[10] = {31.5, 63, 125, 250, 500, 1000, 2000, 4000, 8000, 16000};
const double kFirEqCentres3[10] = {125, 1000, 8000, 250, 500, 1000, 2000, 4000, 8000, 16000};

namespace {

// Band edges are truncated toward zero to whole Hz; out-of-range values saturate.
uint32_t whole_hz(double f)
{
    if (!(f > 0.0))
        return 0;
    if (f >= 4294967295.0)
        return 4294967295u;
    return static_cast<uint32_t>(f);
}

}  // namespace

const double* fir_eq_centres(uint32_t bands)
{
    return bands == 3 ? kFirEqCentres3 : kFirEqCentres10;
}

std::vector<double> fir_eq_design(uint32_t length, uint32_t bands, double rate, double atten_db, const double* levels,
                                  double q)
{
    const double* t = fir_eq_centres(bands);
    if (bands > 10)
        bands = 10;
    std::vector<double> taps(length, 0.0);
    if (length == 0)
        return taps;
    double* h = taps.data();
    std::vector<double> band(length, 0.0);

    const double r = 1.0 / q;

    // band 0: everything below the lower edge of band 1
    const double fc = t[1] - t[1] * r * 0.5;
    double g = std::pow(10.0, levels[0] * 0.05);
    fir_design(kFilterLowPass, h, length, rate, atten_db, whole_hz(fc), whole_hz(fc));
    for (uint32_t i = 0; i < length; ++i)
        h[i] *= g;

    for (uint32_t k = 1; k < bands; ++k) {
        const double d = r * t[k] * 0.5;
        const double lo = t[k] - d;
        const double hi = d + t[k];
        g = std::pow(10.0, levels[k] * 0.05);
        uint32_t type = kFilterHighPass;
        if (k != bands - 1 && hi <= rate / 2)
            type = kFilterBandPass;
        fir_design(type, band.data(), length, rate, atten_db, whole_hz(lo), whole_hz(hi));
        for (uint32_t i = 0; i < length; ++i)
            h[i] += g * band[i];
        if (hi > rate / 2)
            break;
    }
    return taps;
}
