// Input sources: WAVE or raw file, standard input, and the silent source; information mode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "config/settings.h"

// Opens the input for the block loop: fd 0 for standard input, -1 for "nosignal", else the
// file. Prints "\nCould not open '%s'.\n" and returns false when the file cannot be opened.
bool open_input(const Config& c, int& fd);

// Reads until `wanted` bytes are in or a read returns nothing; returns the bytes read.
size_t read_input(int fd, uint8_t* buf, size_t wanted);

// Reads and discards standard input from `current` up to `target` in pieces of at most
// `size` bytes; returns the bytes discarded.
uint64_t skip_stdin(uint8_t* work, size_t size, uint64_t target, uint64_t current);

// Information mode: prints peak, average and RMS of the input.
void measure_input(const Config& c);

// The input as the current block loop sees it.
void close_input(int fd);
