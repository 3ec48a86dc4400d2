// Command-line words, number reading, the time form and the option walk.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "stage/option_cursor.h"
#include "stage/settings.h"

// Builds the argument list from the process arguments, splicing in the words of "-cfg" files and
// "-fmap" texts (not recursively). `cfg_files` (when given) gets the paths of the configuration
// files read. A configuration file that cannot be read prints its own message (the failure's
// message is then empty).
ArgumentsResult expand_arguments(int argc, const char* const* argv, ArgumentList& words,
                                 std::vector<std::string>* cfg_files = nullptr);

// What a command line of one word asks for instead of a run: "--help" (the usage text) or
// "--version" (the version line).
enum class AskedFor { run, help, version };
AskedFor asked_for(int argc, const char* const* argv);

// Builds the argument list, walks the options (see option_row.h), takes the two names into `c`,
// which starts from the defaults. A usage error comes back with its cause and where the usage
// text goes; the caller prints them (print_usage_error, config/usage.h) and ends with status 1.
ArgumentsResult parse_arguments(int argc, const char* const* argv, Config& c);
