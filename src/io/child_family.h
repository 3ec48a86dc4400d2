// Options of the encoder pipe, the command after each output file and the user texts of the
// templates (-pipeout, -pipebuf, -exec, -exec_nowin, -udef1 to -udef3). Their report lines are
// printed among the general settings by the setup phase.
#pragma once

#include "stage/stage_family.h"

extern const StageFamily kChildFamily;
