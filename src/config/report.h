// The setup phase's walks over the stage families: setup rules, general lines, report sections.
#pragma once

#include "stage/settings.h"
#include "stage/status.h"

// Runs every family's setup rule in report order. Prints nothing.
void derive_stages(Config& c);
// Prints the families' lines among the general settings (volume, balance).
void print_general_stage_lines(const Config& c);
// Prints every family's report section in order, up to a check that fails: its message comes
// back, for the caller to print at once.
Status print_stage_report(const Config& c);
