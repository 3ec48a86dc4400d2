// The usage text printed for a command line that cannot be parsed.
#pragma once

// Writes the usage text to standard output.
void print_usage();
