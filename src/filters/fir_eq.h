// The FIR equaliser: 10 octave bands or 3 wide bands summed into one linear-phase FIR.
#pragma once

#include <cstddef>
#include <cstdint>

// Band centre frequencies in Hz: the 10-band table, and the 3-band table (entries 0 .. 2).
extern const double kFirEqCentres10[10];
extern const double kFirEqCentres3[10];
// The table for `bands` bands (3 or 10).
const double* fir_eq_centres(uint32_t bands);

// Allocates FIR instance (use, ch) for `length` taps and blocks of up to `block_frames` samples
// and fills it with the sum of the band filters, each scaled by 10^(level/20).
bool fir_eq_init(uint32_t length, uint32_t bands, double rate, double atten_db, const double* levels, double q,
                 size_t block_frames, int use, int ch);
