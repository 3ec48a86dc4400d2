// The information mode (-info): each named input measured in turn, its block headed by its
// name; the results as text lines (standard error, or standard output in a quiet run) or as one
// JSON object a line on standard output (-json).
#pragma once

#include "stage/settings.h"

// Measures every input of `parsed.run.info_names`. An input that fails prints its failure and
// the others are still measured; the status is 1 (after "Fatal error.") when any failed, else 0
// (after "done. (tonekit2)" unless quiet).
int run_information(const Config& parsed);
