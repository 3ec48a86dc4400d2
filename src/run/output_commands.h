// The steps after each output file that concern its commands: once the file is written and
// closed, ending its encoder, giving it its times and starting the command after it.
#pragma once

#include <ctime>
#include <cstdint>
#include <string>

#include "stage/settings.h"
#include "io/sink.h"

// After the output was closed: waits for its encoder to finish (its failure fails the run), sets
// the file's times when asked to, then, with -exec and an output other than "null", prints
// "execute: %s\n" ("\nexecute: %s\n" at a split) and starts the command; one that cannot be
// started prints "Could not execute %s.\n" and the run goes on to write its remaining files,
// then fails (g_run_state.command_failed). Commands that ended are reaped; one of -exec_nowin
// that failed fails the run the same way.
bool finish_output_child(Config& c, Sink& out, bool at_split);

// At the end of the run: waits for the commands of -exec_nowin still running (an interrupt ends
// the wait). False when one of them ended with an exit code other than 0.
bool wait_for_commands();
