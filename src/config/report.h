// The stage sections of the settings report, printed in their fixed order.
#pragma once

#include "config/settings.h"

// One stage's report lines and checks; returns false after printing the message of a failed check.
using ReportSection = bool (*)(Config& c);

// Prints every section in order; false when a check failed.
bool print_stage_report(Config& c);
