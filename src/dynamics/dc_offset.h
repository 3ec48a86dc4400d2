// Manual DC offset: a constant added to the raw samples of one channel.
#pragma once

#include <cstddef>

// Adds `value` to each of the `count` samples (input sample units, before scaling).
void dc_offset_add(double* x, size_t count, double value);
