// The usage text printed for a command line that cannot be parsed.
#pragma once

#include <cstdio>

// Writes the usage text to `to`: standard output, or standard error when standard output
// carries the audio.
void print_usage(std::FILE* to);
