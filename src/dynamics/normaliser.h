// The peak, average and RMS normalisers: the gains computed from the meters after the
// measuring pass, and the lines reporting them.
#pragma once

#include <cstdint>
#include <vector>

#include "dynamics/loudness.h"
#include "dynamics/meter.h"
#include "stage/settings.h"

// Pass types of a normalised run (the normaliser mode while its pass runs).
enum : int {
    kNormalOff = 0,
    kNormalApply = 1,
    kNormalPeak = 2,
    kNormalAverage = 3,
    kNormalRms = 4,
    kNormalLoudness = 5,
};

// Prints "normalizer (...): level = ..." for `mode` 2, 3 or 4 and the target in dB.
void normal_print_mode(int mode, double target_db);
// The limiter follows the gains of the average and RMS normalisers, and those of the loudness
// normaliser when -normal_comp asks for it.
bool normal_limits(const FilterSettings& settings);
// Reads the measuring pass of `mode` (2, 3 or 4) over `frames` input frames (the peaks from
// `peaks`, the sums of magnitudes or squares from `sums`), prints the measurement
// lines (of the first two channels) and stores the gains that bring each channel's level to
// `target_db`, one per entry of `gain` (at least two); with `link` every channel gets the smallest
// gain. A channel of level 0 (silence, or the missing second channel of mono) gets gain 1 and
// does not count for the link; neither does the `follower` (the LFE of more than two channels;
// -1: none), which takes the linked gain; of the peak normaliser, lowered where the follower's
// peak would pass the level.
void normal_compute(std::vector<double>& gain, bool link, int mode, double target_db, uint64_t frames,
                    const Meter& peaks, const Meter& sums, int follower = -1);

// Room the loudness normaliser keeps below its true-peak ceiling, in dB: other meters
// interpolate between the samples with other filters and read peaks a few hundredths of a dB
// apart, and the output is quantised after the gain.
constexpr double kTruePeakMargin = 0.1;

// The one gain of the loudness normaliser, from the measured integrated loudness `lufs` and the
// largest true peak `peak_db`: the gain that brings the loudness to `target`, lowered so that the
// true peak stays at or below `ceiling` less kTruePeakMargin. Silence (or too little to measure)
// keeps gain 1.
struct LoudnessGain {
    double db = 0.0;
    bool silent = false;
    bool ceiling_binds = false;
    double out_lufs = 0.0;     // the output's predicted loudness and true peak
    double out_peak_db = 0.0;
};
LoudnessGain loudness_gain(double lufs, double peak_db, double target, double ceiling);
// Ends the loudness normaliser's measuring pass in `meter`, prints its lines and stores the gain
// for every channel.
void loudness_compute(std::vector<double>& gain, double target, double ceiling, LoudnessMeter& meter);
