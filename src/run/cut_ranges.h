// The byte ranges of the input that a run processes.
#pragma once

#include <cstdint>

#include "config/settings.h"

// Fills the ranges (absolute offsets, whole-frame sizes) and the total input size.
void compute_ranges(Config& c);

// Sample bytes the output gets for `input_bytes` of input: the same count when both formats
// are the same, else converted through the rates and the output block align.
uint64_t expected_output_size(const Config& c, uint64_t input_bytes);
