// Options and settings-report sections of the FIR band filter and the FIR equaliser.
#pragma once

#include "config/arguments.h"

bool opt_fir_lpf(OptionCursor& cur, Config& c);
bool opt_fir_hpf(OptionCursor& cur, Config& c);
bool opt_fir_bpf(OptionCursor& cur, Config& c);
bool opt_fir_bsf(OptionCursor& cur, Config& c);
bool opt_firdb(OptionCursor& cur, Config& c);
bool opt_firln(OptionCursor& cur, Config& c);
bool opt_firchr(OptionCursor& cur, Config& c);
bool opt_fir_eq(OptionCursor& cur, Config& c);
bool opt_fir_eq_detail(OptionCursor& cur, Config& c);
bool opt_fir_eq3(OptionCursor& cur, Config& c);
bool opt_fir_eq3_detail(OptionCursor& cur, Config& c);

// Report of the FIR band filter; raises fir_freq2 to fir_freq1 when the edges are reversed.
bool report_fir_filter(Config& c);
// Report of the FIR equaliser.
bool report_fir_eq(Config& c);
// Both FIR lengths must be odd, whether or not the filters are on.
bool check_fir_lengths(Config& c);
