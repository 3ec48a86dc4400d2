// Command-line words, number reading, the time form and the option walk.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "stage/option_cursor.h"
#include "stage/settings.h"


// Builds the argument list from the process arguments, splicing in the words of "-cfg" files and
// "-fmap" texts (not recursively). `cfg_files` (when given) gets the paths of the configuration
// files read. Prints the reason and returns false on failure.
bool expand_arguments(int argc, const char* const* argv, ArgumentList& words,
                      std::vector<std::string>* cfg_files = nullptr);

// Builds the argument list, walks the options (see option_row.h), takes the two names.
// Usage errors name their cause on standard error, print the usage text and end the process
// with status 1.
bool parse_arguments(int argc, const char* const* argv, Config& c);

// How a usage error ends the run once the usage text is out: the program ends the process
// (std::exit). A driver that runs many command lines in one process, such as a fuzz harness,
// installs a function that throws instead; the function must not return.
using UsageEnd = void (*)(int status);
extern UsageEnd g_usage_end;

// Prints the usage text and ends the process with status 1 (through `g_usage_end`).
[[noreturn]] void usage_exit();
// Prints `cause` (one line) to standard error, then does what usage_exit does.
[[noreturn]] void usage_error(const std::string& cause);
