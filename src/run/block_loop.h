// The block loop: moves the audio from the input through the chain to the output.
#pragma once

#include "stage/settings.h"

// Runs the loop over the whole input. `peak` receives the peaks of the output's channels 0 and 1
// in the last pass (0 for a channel the output does not have).
bool run_block_loop(Config& c, double (&peak)[2]);
