// Level meters of the output channels 0 and 1: the running peak (progress display and peak
// normaliser), the sum of magnitudes (average normaliser) and the sum of squares (RMS normaliser).
#pragma once

#include <cstddef>

// Clears all three meters of both channels.
void meter_reset();
// Updates the peak from `count` samples of channel `ch` (0 or 1), full scale 1.0.
void meter_peak_add(const double* x, size_t count, int ch);
// Adds the magnitudes of `count` samples of channel `ch`.
void meter_abs_add(const double* x, size_t count, int ch);
// Adds the squares of `count` samples of channel `ch`.
void meter_sq_add(const double* x, size_t count, int ch);
// Largest absolute value seen on channel 0 and 1 since the last reset.
void meter_get_peak(double out[2]);
// Sums of magnitudes and of squares of channel 0 and 1 since the last reset.
void meter_get_abs_sum(double out[2]);
void meter_get_sq_sum(double out[2]);
