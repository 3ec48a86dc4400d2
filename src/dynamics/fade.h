// Linear fade in and fade out, positioned in input bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "stage/settings.h"

// Applies the fade gains to `count` samples of one channel. `position` is the input bytes
// consumed since the start of the current output file at the start of this block, `total` the
// input bytes from the start of that file to the end of the input. Nothing happens when both
// fade lengths are 0.
void fade_apply(double* x, size_t count, const WaveFormat& in, uint32_t fin_bytes, uint32_t fout_bytes,
                uint64_t position, uint64_t total);
