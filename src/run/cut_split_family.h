// Options of cutting (-cut, -cuttail, -cutm, -cutb, -cutmb), of the output-name list (-outfile,
// -outfile_fm, with its report line) and of splitting (-split, -split2, -split3, -splitkbyte,
// -splitbm). The ranges are computed in cut_ranges, the splits made in split.
#pragma once

#include "stage/stage_family.h"

extern const StageFamily kCuttingFamily;
extern const StageFamily kOutputListFamily;
extern const StageFamily kSplittingFamily;

// The longest split time, seconds.
constexpr double kMaxSplitSeconds = 72000.0;
