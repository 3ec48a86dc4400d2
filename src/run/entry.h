// One run of the program from banner to exit status.
#pragma once

#include <string>
#include <vector>

#include "io/channel_layout.h"
#include "stage/settings.h"

// The banner: name and version, then the credit line of the random number generator.
std::string banner_text();

// Runs the whole sequence and returns the exit status (0 or 1). An allocation that fails
// anywhere ends it with "\nCould not allocate memory.\n" and "Fatal error.\n".
int run_program(int argc, const char* const* argv);

// Opens /dev/null on those of descriptors 0, 1 and 2 that are closed.
void open_standard_descriptors();

// Prints the final peak line of L and R (mono: R is 0), or a line per channel named by the
// layout for more than two; nothing when every peak is 0.
void print_peak_summary(const std::vector<double>& peaks, const ChannelLayout& layout);

// Deletes the input after a successful run when -del was given (never standard input).
void delete_input_file(const Config& c);
