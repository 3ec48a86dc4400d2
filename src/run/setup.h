// The setup phase: input header, output format, derived sizes, names and the settings report.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "stage/settings.h"

bool setup_phase(Config& c);

// The setup phase's first part, which the information mode shares: the special input names,
// the input's format, data size and offset (a failure prints its message, the input's name in
// front of one that names none), the buffer sizes and the input lines of the report.
bool describe_input(Config& c);

// The smallest power of two of bytes that lasts at least `units_of_100ms` x 100 ms.
uint32_t duration_to_bytes(uint32_t bytes_per_second, int units_of_100ms);

// The longest block in frames, whatever the rate and the -buf or -pipebuf time.
constexpr uint32_t kMaxBlockFrames = 1u << 18;

// `bytes` (a power of two) limited to the largest power of two that holds at most
// kMaxBlockFrames frames of `block_align` bytes.
uint32_t cap_buffer_bytes(uint32_t bytes, unsigned block_align);

// Bytes available to this user on the file system that will hold `path`; nothing when that
// cannot be queried (e.g. the folder does not exist).
std::optional<uint64_t> query_free_space(const std::string& path);
// The same with 0 for "cannot be queried".
uint64_t get_free_space(const std::string& path);

// "dir/name.ext" -> "dir/name.bkp"; with k > 0 "dir/name-k.bkp".
std::string backup_name(const std::string& path, int k = 0);

// The highest k that move_to_free_backup_name tries.
constexpr int kMaxBackupNumber = 9999;

// Moves the file `path` to the first of its backup names (k = 0, 1, 2, ...) that names no
// file, never replacing one. Returns the new name, or an empty text when it could not be moved.
std::string move_to_free_backup_name(const std::string& path);

// A run that moved its input to a backup name and failed before any audio reached an output:
// the input gets its name back (and a removed hard link of it is made again), so that the run
// can simply be repeated. Prints what it did.
void restore_moved_input(Config& c);
