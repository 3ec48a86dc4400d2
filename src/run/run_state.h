// Counters and paths that live for the whole run.
#pragma once

#include <cstdint>
#include <string>

struct RunState {
    std::string work_prefix;  // current directory with "/" appended
    uint32_t peak_over = 0;   // output samples clipped by the encoder
    int split_index = 0;      // number of the current output file
};

extern RunState g_run_state;
