// Input sources: WAVE or raw file, standard input, and the silent source; information mode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "io/fd_io.h"
#include "stage/settings.h"

// "stdin" and "-" name the process's standard input.
bool names_standard_input(const std::string& name);

// Opens a named input that can only be read front to back (a pipe, a FIFO, /dev/stdin) and
// keeps it in `c.input_fd`, so that its header and its samples come from one reading; marks
// it `input_stream`. A seekable or missing file is left to be opened where it is read.
void open_stream_input(Config& c);

// Opens the input for the block loop: the stream input as held (standard input borrowed, a
// named stream taken over from `c.input_fd`, closed with `fd`), empty for "nosignal", else the
// file. Prints "\nCould not open '%s': <reason>\n" and returns false when the file cannot be
// opened.
bool open_input(const Config& c, FileDescriptor& fd);

// Reads and discards a stream input from `current` up to `target` in pieces of at most
// `size` bytes; returns the bytes discarded. A readable `wake_fd` ends the skip early (see
// read_full_until); `error` gets the errno of a read that failed, or 0.
uint64_t skip_stream(int fd, uint8_t* work, size_t size, uint64_t target, uint64_t current, int wake_fd, int& error);

// "Input is shorter than its header says: ...": the seconds of `present` data bytes against the
// `announced` ones, at `bytes_per_second`.
void print_short_input(uint64_t present, uint64_t announced, uint32_t bytes_per_second);

// A further measurement of the information mode beside the peaks, averages and RMS, fed each
// block the mode reads.
class InputMeasurement {
public:
    // `count` interleaved frames of the input's channels, full scale 1.0.
    virtual void add(const double* frames, size_t count) = 0;

protected:
    ~InputMeasurement() = default;
};

// What the information mode measures of channel 0 and channel 1 (0 for mono), full scale 1.0.
struct InputLevels {
    double peak[2] = {0.0, 0.0};
    double average[2] = {0.0, 0.0};
    double rms[2] = {0.0, 0.0};
    uint64_t frames = 0;        // frames measured
    bool ended_short = false;   // a WAVE input whose data ends before its header's size
    uint64_t bytes_read = 0;
};

// Information mode: measures peak, average and RMS of the input, feeding `more` (when given)
// the same samples. Shows its progress ("(n %)", ended by a line end) unless -silent or -quiet.
// False, with the message out, when the input could not be opened or a read failed.
bool measure_input(const Config& c, InputLevels& levels, InputMeasurement* more = nullptr);

// The peak, AV. and RMS lines of the information mode.
void print_input_levels(const InputLevels& levels, std::FILE* to);
