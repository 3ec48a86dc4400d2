// The FIR equaliser: 10 octave bands or 3 wide bands summed into one linear-phase FIR.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Band centre frequencies in Hz: the 10-band table, and the 3-band table (entries 0 .. 2).
extern const double kFirEqCentres10[10];
extern const double kFirEqCentres3[10];
// The table for `bands` bands (3 or 10).
const double* fir_eq_centres(uint32_t bands);

// The `length` taps of the sum of the band filters, each scaled by 10^(level/20).
std::vector<double> fir_eq_design(uint32_t length, uint32_t bands, double rate, double atten_db, const double* levels,
                                  double q);
