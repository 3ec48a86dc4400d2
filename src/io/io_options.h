// Handlers of the options of the WAVE container, sample formats, input sources and output sinks.
#pragma once

#include "config/arguments.h"

bool opt_bit32float(OptionCursor& cur, Config& c);
bool opt_bit64(OptionCursor& cur, Config& c);
bool opt_headofs(OptionCursor& cur, Config& c);
bool opt_format(OptionCursor& cur, Config& c);
bool opt_device(OptionCursor& cur, Config& c);
