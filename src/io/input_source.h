// Input sources: WAVE or raw file, standard input, and the silent source; information mode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "config/settings.h"

// Opens the input for the block loop: fd 0 for standard input, -1 for "nosignal", else the
// file. Prints "\nCould not open '%s'.\n" and returns false when the file cannot be opened.
bool open_input(const Config& c, int& fd);

// Reads and discards standard input from `current` up to `target` in pieces of at most
// `size` bytes; returns the bytes discarded.
uint64_t skip_stdin(uint8_t* work, size_t size, uint64_t target, uint64_t current);

// Information mode: prints peak, average and RMS of the input.
void measure_input(const Config& c);

// Closes an input file opened by open_input (standard input and "nosignal" stay as they are).
void close_input(int fd);
