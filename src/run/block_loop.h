// The block loop: moves the audio from the input through the chain to the output.
#pragma once

#include "stage/settings.h"

bool run_block_loop(Config& c);
