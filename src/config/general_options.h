// Handlers of the general options (run control, block loop).
#pragma once

#include "config/arguments.h"

bool opt_recmate(OptionCursor& cur, Config& c);
bool opt_buf(OptionCursor& cur, Config& c);
