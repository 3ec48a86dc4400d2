// The general options: run control, the block loop and the processor test.
#pragma once

#include "stage/stage_family.h"

extern const StageFamily kGeneralOptions;
