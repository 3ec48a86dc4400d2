#include "dynamics/meter.h"

#include <cmath>

namespace {

double g_peak[2] = {0.0, 0.0};
double g_abs_sum[2] = {0.0, 0.0};
double g_sq_sum[2] = {0.0, 0.0};

void get_pair(const double (&from)[2], double out[2])
{
    out[0] = from[0];
    out[1] = from[1];
}

}  // namespace

void meter_reset()
{
    g_peak[0] = g_peak[1] = 0.0;
    g_abs_sum[0] = g_abs_sum[1] = 0.0;
    g_sq_sum[0] = g_sq_sum[1] = 0.0;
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

void meter_abs_add(const double* x, size_t count, int ch)
{
    double s = g_abs_sum[ch];
    for (size_t i = 0; i < count; ++i)
        s += std::fabs(x[i]);
    g_abs_sum[ch] = s;
}

void meter_sq_add(const double* x, size_t count, int ch)
{
    double s = g_sq_sum[ch];
    for (size_t i = 0; i < count; ++i)
        s += x[i] * x[i];
    g_sq_sum[ch] = s;
}

void meter_get_peak(double out[2])
{
    get_pair(g_peak, out);
}

void meter_get_abs_sum(double out[2])
{
    get_pair(g_abs_sum, out);
}

void meter_get_sq_sum(double out[2])
{
    get_pair(g_sq_sum, out);
}
