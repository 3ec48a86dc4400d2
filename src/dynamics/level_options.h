// Options, setup rules and report lines of the level and mixing stages:
// DC offset (manual and automatic), balance, LR mixing, sine synthesis, phase inversion,
// volume, fades, output shift and head and tail space.
#pragma once

#include "config/arguments.h"

bool opt_ofs(OptionCursor& cur, Config& c);
bool opt_autoofs(OptionCursor& cur, Config& c);
bool opt_balance(OptionCursor& cur, Config& c);
bool opt_mix(OptionCursor& cur, Config& c);
bool opt_addsin(OptionCursor& cur, Config& c);
bool opt_vol(OptionCursor& cur, Config& c);
bool opt_fin(OptionCursor& cur, Config& c);
bool opt_fout(OptionCursor& cur, Config& c);
bool opt_shift(OptionCursor& cur, Config& c);
bool opt_addspc(OptionCursor& cur, Config& c);

// Report sections (each returns true; none of them has a failing check).
bool report_dc_offset(Config& c);
bool report_phase_inversion(Config& c);
bool report_shift(Config& c);
// Also switches the manual offset off when the automatic one is on.
bool report_auto_dc_offset(Config& c);
bool report_space(Config& c);
bool report_lr_mix(Config& c);
bool report_sine(Config& c);
// Drops the fade-out when the end of an output file cannot be foreseen (silence detection,
// splitting) and derives the fade lengths in input bytes.
bool report_fades(Config& c);
