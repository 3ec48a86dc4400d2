// The setup phase's walks over the stage families: setup rules, general lines, report sections.
#pragma once

#include "stage/settings.h"

// Runs every family's setup rule in report order. Prints nothing.
void derive_stages(Config& c);
// Prints the families' lines among the general settings (volume, balance).
void print_general_stage_lines(const Config& c);
// Prints every family's report section in order; false when a check failed (its message printed).
bool print_stage_report(const Config& c);
