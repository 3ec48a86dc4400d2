// The options of the WAVE container, the sample formats, the input sources and the output sinks.
#pragma once

#include "stage/stage_family.h"

extern const StageFamily kIoOptions;
