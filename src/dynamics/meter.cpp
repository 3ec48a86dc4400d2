#include "dynamics/meter.h"

#include <algorithm>
#include <cmath>

#include "stage/channel_buffers.h"

Meter::Meter(int channels)
    : peak_(static_cast<size_t>(channels < 0 ? 0 : channels), 0.0), abs_sum_(peak_.size(), 0.0),
      sq_sum_(peak_.size(), 0.0)
{
}

void Meter::reset()
{
    for (auto* v : {&peak_, &abs_sum_, &sq_sum_})
        std::fill(v->begin(), v->end(), 0.0);
}

void Meter::add_peak(const double* x, size_t count, int ch)
{
    peak_[static_cast<size_t>(ch)] = magnitude_peak(x, count, peak_[static_cast<size_t>(ch)]);
}

void Meter::add_abs(const double* x, size_t count, int ch)
{
    double s = abs_sum_[static_cast<size_t>(ch)];
    for (size_t i = 0; i < count; ++i)
        s += std::fabs(x[i]);
    abs_sum_[static_cast<size_t>(ch)] = s;
}

void Meter::add_sq(const double* x, size_t count, int ch)
{
    double s = sq_sum_[static_cast<size_t>(ch)];
    for (size_t i = 0; i < count; ++i)
        s += x[i] * x[i];
    sq_sum_[static_cast<size_t>(ch)] = s;
}
