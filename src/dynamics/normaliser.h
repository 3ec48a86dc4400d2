// The peak, average and RMS normalisers: the gains computed from the meters after the
// measuring pass, and the lines reporting them.
#pragma once

#include <cstdint>

#include "dynamics/meter.h"
#include "stage/settings.h"

// Pass types of a normalised run (the normaliser mode while its pass runs).
enum : int {
    kNormalOff = 0,
    kNormalApply = 1,
    kNormalPeak = 2,
    kNormalAverage = 3,
    kNormalRms = 4,
};

// Prints "normalizer (...): level = ..." for `mode` 2, 3 or 4 and the target in dB.
void normal_print_mode(int mode, double target_db);
// The limiter follows the gains of the average and RMS normalisers.
bool normal_limits(int mode);
// Reads the measuring pass of `mode` (2, 3 or 4) over `bytes` input bytes of format `in` (the
// peaks from `peaks`, the sums of magnitudes or squares from `sums`), prints the measurement
// lines and stores the gains that bring each channel's level to `target_db`; with `link` both
// channels get the smaller gain. A channel of level 0 (silence, or the missing second channel
// of mono) gets gain 1 and does not count for the link.
void normal_compute(double gain[2], bool link, int mode, double target_db, uint64_t bytes, const WaveFormat& in,
                    const Meter& peaks, const Meter& sums);
