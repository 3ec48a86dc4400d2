// Dither and noise shaping: triangular dither from one MT19937 generator, and a 24-tap error
// feedback that pushes the requantisation noise of 8-bit and 16-bit output away from the
// frequencies where the ear is most sensitive. Works in output integer units (one unit is one
// step of the output format), after the exit scaling.
#pragma once

#include <cstddef>
#include <cstdint>

// The program's random generator (MT19937, 32-bit output, standard tempering). Before the first
// seeding it runs from the published default seed 5489.
void mt_seed(uint32_t seed);
uint32_t mt_next();

// Clears the error history of every channel (start of a pass).
void dither_reset();

// Adds triangular dither of peak `amp` and the shaping term to `count` samples of channel `ch`
// (0 or 1) in place, leaving values that the encoder's half step (round_half_up) turns into integers.
// The channel draws 2 x `count` numbers from the generator, in sample order.
void dither_process(double* x, size_t count, int ch, double amp);
