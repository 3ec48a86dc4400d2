#include "dynamics/meter.h"

#include <cmath>

namespace {

double g_peak[2] = {0.0, 0.0};

}  // namespace

void meter_reset()
{
    g_peak[0] = g_peak[1] = 0.0;
}

void meter_peak_add(const double* x, size_t count, int ch)
{
    double p = g_peak[ch];
    for (size_t i = 0; i < count; ++i) {
        double a = std::fabs(x[i]);
        if (a > p)
            p = a;
    }
    g_peak[ch] = p;
}

void meter_get_peak(double out[2])
{
    out[0] = g_peak[0];
    out[1] = g_peak[1];
}
