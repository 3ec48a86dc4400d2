// The input's source as the run opens it, and the information mode's measurement of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "io/channel_layout.h"
#include "io/fd_io.h"
#include "stage/settings.h"

struct SoundMetadata;

// "stdin" and "-" name the process's standard input.
bool names_standard_input(const std::string& name);

// Opens a named input that can only be read front to back (a pipe, a FIFO, /dev/stdin) and
// keeps it in `c.input_fd`, so that its header and its samples come from one reading; marks
// it `input_stream`. A seekable or missing file is left to be opened where it is read.
void open_stream_input(Config& c);

// Reads the header of the stream input (`c.input_fd`, standing at its first byte) and makes its
// source, which takes the stream over (standard input is borrowed): a FLAC, Ogg (Vorbis, Opus),
// MP3, AU or CAF stream, told by its first bytes, is decoded through libsndfile, an AIFF one is
// refused (it is read by seeking), anything else is read as WAVE. Sets the input format, data
// size and offset; a WAVE stream's metadata chunks before its data, or what libsndfile reads of
// another stream, go into `meta` (may be null). On failure `error` holds the complete message.
bool open_stream_source(Config& c, std::string& error, SoundMetadata* meta = nullptr);

// Makes the input's source where the run starts reading, unless it has one: the silent source,
// a raw stream, or a WAVE or raw file (libsndfile inputs and WAVE streams got theirs when they
// were described). False, with errno set, when the file cannot be opened.
bool open_input(Config& c);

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

// What the information mode measures of each channel, full scale 1.0.
struct InputLevels {
    std::vector<double> peak;
    std::vector<double> average;
    std::vector<double> rms;
    uint64_t frames = 0;        // frames measured
    bool ended_short = false;   // a WAVE input whose data ends before its header's size
    uint64_t bytes_read = 0;
};

// Information mode: measures peak, average and RMS of the input, feeding `more` (when given)
// the same samples. Shows its progress ("(n %)", ended by a line end) unless -silent or -quiet.
// False, with the message out, when the input could not be opened or a read failed.
bool measure_input(Config& c, InputLevels& levels, InputMeasurement* more = nullptr);

// The peak, AV. and RMS lines of the information mode: "L = ..., R = ..." for one and two
// channels, a line per channel named by the layout for more.
void print_input_levels(const InputLevels& levels, const ChannelLayout& layout, std::FILE* to);
