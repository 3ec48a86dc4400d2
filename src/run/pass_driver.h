// The pass driver: reads the input through its source, runs the passes the chain needs (a
// training pass, a measuring pass, the writing pass) block by block, and hands each block's
// output to the output router.
#pragma once

#include <vector>

#include "stage/settings.h"

// Runs the loop over the whole input. `peaks` receives the peak of every output channel in the
// last pass, two at least (0 for a channel the output does not have).
bool run_passes(Config& c, std::vector<double>& peaks);
