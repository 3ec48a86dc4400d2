// The steps around each output file that concern its commands: expanding the name and commands
// and opening the output (a pipe starts its encoder), and, once the file is written and closed,
// ending its encoder, giving it its times and starting the command after it.
#pragma once

#include <ctime>
#include <cstdint>
#include <string>

#include "config/settings.h"
#include "io/output_sink.h"

// Expands `name` into the output path and the exec and pipe commands (local time `when`,
// `expected_data` sample bytes still to come), then opens the output.
bool open_next_output(Config& c, OutputHandle& out, const std::string& name, time_t when, uint64_t expected_data);

// After the output was closed: closes its encoder (its failure fails the run), sets the file's
// times when asked to, then, with -exec and an output other than "null", prints
// "execute: %s\n" ("\nexecute: %s\n" at a split) and starts the command; one that cannot be
// started prints "Could not execute %s.\n" and the run goes on. Commands that ended are reaped.
bool finish_output_child(Config& c, OutputHandle& out, bool at_split);
