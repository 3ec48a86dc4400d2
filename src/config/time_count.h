// Times become counts of frames or bytes through one product, so that every option that takes
// a time in seconds or milliseconds counts alike.
#pragma once

#include <cstdint>

// trunc(per_second x seconds), except that a product within 1e-9 (relative) of a whole number
// is that number: 0.7 s at 44100 Hz are 30870 frames, not the 30869 that the binary value of
// 0.7 would give. 0 for a product at or below 0 or not a number; the largest count for one
// beyond 64 bits.
uint64_t time_to_count(double per_second, double seconds);
