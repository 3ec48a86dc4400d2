// Handlers of the general options (run control, block loop).
#pragma once

#include "config/arguments.h"

bool opt_silent(OptionCursor& cur, Config& c);
bool opt_recmate(OptionCursor& cur, Config& c);
bool opt_del(OptionCursor& cur, Config& c);
bool opt_nosse2(OptionCursor& cur, Config& c);
bool opt_nochkhdd(OptionCursor& cur, Config& c);
bool opt_tstamp(OptionCursor& cur, Config& c);
bool opt_buf(OptionCursor& cur, Config& c);
bool opt_endless(OptionCursor& cur, Config& c);
