// Sine synthesis: test tones added to the output channels.
#pragma once

#include <cstddef>
#include <cstdint>

// Restarts the running sample index of both channels (start of a pass).
void sine_reset();
// Adds `n` sines to `count` samples of channel `ch` (0 or 1) and advances that channel's index.
// Levels in dB re full scale 1.0, phases in degrees; the argument is taken from the absolute
// sample index, so the tones continue without drift from block to block.
void sine_add(double* x, size_t count, uint32_t rate, int ch, int n, const int32_t* freq, const double* db,
              const int32_t* phase);
