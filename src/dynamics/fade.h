// Linear fade in and fade out, positioned in input frames.
#pragma once

#include <cstddef>
#include <cstdint>

#include "stage/settings.h"

// Applies the fade gains to `count` samples of one channel. `position` is the input frames
// consumed since the start of the current output file at the start of this block, `total` the
// input frames from the start of that file to the end of the input. Nothing happens when both
// fade lengths are 0.
void fade_apply(double* x, size_t count, uint64_t fin_frames, uint64_t fout_frames, uint64_t position,
                uint64_t total);
