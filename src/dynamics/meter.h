// Level meters: the running peak of the output channels.
#pragma once

#include <cstddef>

void meter_reset();
// Updates the peak from `count` samples of channel `ch` (0 or 1), full scale 1.0.
void meter_peak_add(const double* x, size_t count, int ch);
// Largest absolute value seen on channel 0 and 1 since the last reset.
void meter_get_peak(double out[2]);
