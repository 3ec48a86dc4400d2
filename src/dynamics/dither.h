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

// Makes room for channel 0's dither values of a stereo block of `frames` frames; allocates only
// when the room is missing or too small.
void dither_init(size_t frames);
void dither_free();

// Clears the error history of every channel (start of a pass).
void dither_reset();

// Adds triangular dither of peak `amp` and the shaping term to `count` samples of channel `ch`
// (0 or 1) in place, leaving values that the encoder's half step (round_half_up) turns into integers.
// The channel draws 2 x `count` numbers from the generator, in sample order.
void dither_process(double* x, size_t count, int ch, double amp);

// Both channels of a stereo block: the same samples as channel 0 then channel 1 through
// dither_process (channel 0 draws all its numbers first), with the two feedback loops run side
// by side so that their serial steps overlap. Needs the room of dither_init for `count` frames;
// without it, it runs the channels one after the other.
void dither_process_pair(double* x0, double* x1, size_t count, double amp);
