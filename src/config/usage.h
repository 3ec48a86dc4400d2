// The usage text printed for a command line that cannot be parsed.
#pragma once

#include <cstdio>
#include <string>

#include "stage/option_cursor.h"

// The usage text. Each option's line is the word and its row's usage line; the text's layout
// (config/usage.cpp) says where the lines stand, and gives the lines of the few words it lists
// that no row has.
std::string usage_text();

// Writes the usage text to `to`: standard output, or standard error when standard output
// carries the audio.
void print_usage(std::FILE* to);

// Prints a usage error: its cause (one line, when there is one) on standard error, then the
// usage text where the error says.
void print_usage_error(const UsageError& usage);
