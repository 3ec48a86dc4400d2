// The block loop: moves the audio from the input through the chain to the output.
#pragma once

#include <vector>

#include "stage/settings.h"

// Runs the loop over the whole input. `peaks` receives the peak of every output channel in the
// last pass, two at least (0 for a channel the output does not have).
bool run_block_loop(Config& c, std::vector<double>& peaks);
