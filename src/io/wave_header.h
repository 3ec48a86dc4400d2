// WAVE container: chunk search, header reading, format check and header writing.
#pragma once

#include <cstdint>
#include <string>

#include "config/settings.h"

constexpr uint64_t kCap44 = 4294967259ull;  // announced size from which the 44-byte layout caps
constexpr uint64_t kCap64 = 4294967239ull;  // the same for the 64-byte layout
constexpr uint64_t kFits44 = 4294967251ull; // largest head + data + tail that keeps the 44-byte layout

// Looks for a 4-character id on `fd`. File input: attempt i starts at absolute offset i.
// Standard input: reading simply continues. With `read_size` the 32-bit size after the id is read.
// `position` is updated to the position after the search (consumed bytes on standard input).
bool find_chunk(int fd, const char* id, int max_attempts, bool read_size, bool is_stdin, uint32_t* size,
                uint64_t& position);

// Reads the header of `name` ("stdin" reads standard input and leaves it just after the
// "data" size field). On failure `error` holds the complete message.
bool read_wave_header(const std::string& name, WaveFormat& fmt, uint64_t* data_size, uint64_t* data_offset,
                      std::string& error);
// The same on an open descriptor (file when !is_stdin); the descriptor is not closed.
bool read_wave_header_fd(int fd, bool is_stdin, WaveFormat& fmt, uint64_t* data_size, uint64_t* data_offset,
                         std::string& error);

// Channels 1 or 2, bits 8/16/24/32/64, consistent bytes per second.
bool check_wave_format(const WaveFormat& fmt, std::string& error);

// Fills `out` (at least 64 bytes) with the 44-byte (extra = false) or 64-byte layout; returns its length.
size_t build_wave_header(uint8_t* out, const WaveFormat& fmt, uint64_t announced, bool extra);

// Writes the header to `fd` (nothing for fd < 0, the null sink). Unless `is_pipe`, the write
// position is first moved to 0. Returns false when the header could not be written completely.
bool write_wave_header(int fd, bool is_pipe, const WaveFormat& fmt, uint64_t announced, bool extra);
