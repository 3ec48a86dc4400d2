// The setup phase: input header, output format, derived sizes, names and the settings report.
#pragma once

#include "config/settings.h"

bool setup_phase(Config& c);
