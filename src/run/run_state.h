// Counters, times and paths that live for the whole run.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

struct RunState {
    std::string work_prefix;   // current directory with "/" appended
    uint32_t peak_over = 0;    // output samples clipped by the encoder
    time_t start_time = 0;     // local start of the run, for name and command templates
    bool set_times = false;    // give the output files these times at the end
    bool audio_written = false;  // samples went to an output (or a write of them was tried)
    std::vector<std::string> output_files;  // the output files opened so far
    bool command_failed = false;  // a command after a file could not be started or failed: the run fails at its end
    timespec output_atime{};
    timespec output_mtime{};
};

extern RunState g_run_state;

// Prints "set timestamp to: ..." with the local time of `t`.
void print_timestamp(time_t t);
