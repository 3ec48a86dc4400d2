// The characteristics files' options: -firchr, -iirchr and -rsmpchr write the files of one
// filter instead of a run, -adpchr those of the adaptive filter after it.
#pragma once

#include "stage/stage_family.h"

extern const StageFamily kCharacteristicsFamily;
