// The general options: run control, the block loop and the processor test.
#pragma once

#include "run/stage_family.h"

extern const StageFamily kGeneralOptions;
