// Whole reads and writes on plain descriptors, going on after short transfers and interrupts.
#pragma once

#include <cstddef>

// Reads until `n` bytes are in, the input ends or a read fails; returns the bytes read.
size_t read_full(int fd, void* dst, size_t n);

// Writes all `n` bytes; false when a write fails (errno tells why) or writes nothing (errno 0).
bool write_full(int fd, const void* src, size_t n);
