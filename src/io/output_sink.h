// Output sinks: file, standard output, the null sink and text lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <vector>

#include "stage/settings.h"
#include "io/child_process.h"
#include "io/sndfile_output.h"
#include "io/write_behind.h"
#include "io/write_gate.h"
#include "stage/channel_buffers.h"

struct OutputHandle {
    FileDescriptor fd;      // empty: the null sink; standard output is borrowed
    bool is_file = false;   // a regular file that can be rewound for its header
    bool is_pipe = false;
    ChildProcess child;     // the encoder reading the pipe
    std::string name;       // for messages
    SoundFileOutput sound;  // a FLAC or AIFF file written into `fd`, or none
    WriteBehind* behind = nullptr;  // the run's writer behind the computation (regular files only)
    bool write_failed = false;      // a failed write into it was reported
    WriteGate* gate = nullptr;      // passed by every write while an interrupt may complete the file
};

// "stdout" and "-" name the process's standard output, as "stdin" and "-" name its input.
bool names_standard_output(const std::string& name);

// Opens the sink named `name`: "null" (no handle), "stdout"/"waveout" (standard output), else a
// file created or replaced. Prints "\nCould not open '%s': <reason>\n" on failure. With `pipe_words`
// the output is a pipe into that command instead (its start failure prints the reason and
// "\n"). With `readable` a file is opened for reading as well (tags are written into it once it
// is complete).
bool open_output(const std::string& name, bool stream, OutputHandle& out,
                 const std::vector<std::string>* pipe_words = nullptr, uint32_t pipebuf_bytes = 0,
                 bool readable = false);

// Writes all bytes; a failed or short write prints a message naming the output and the
// system's reason and returns false. With a writer behind the computation, the bytes of a
// regular file are written while the run goes on, and a failure is reported by the next step
// on the output. Into a pipe whose child has ended, or that the child
// closed: "Pipe has been broken." and false.
bool write_output(OutputHandle& out, const uint8_t* bytes, size_t count);

// Prints the message of a failed write into the output, with the system's reason for `error`
// ("nothing written" for 0), and notes that one was printed.
void report_write_failure(OutputHandle& out, int error);

// Waits for a write that goes on behind the computation; when it failed, prints the message
// write_output prints and returns false.
bool settle_output(OutputHandle& out);

// Writes `count` bytes of silence (128 for 8-bit output, 0 otherwise).
bool write_silence(OutputHandle& out, uint64_t count, const WaveFormat& fmt);

// Bytes of one text line for `channels` channels: every value fills its 12 columns.
constexpr uint64_t text_line_bytes(unsigned channels)
{
    return 12 + (channels == 2 ? 13 : 0) + 2;
}

// The value of a text line for the sample `x`: truncated toward zero, or with `half_step`
// rounded to nearest as the encoder does; saturated at the limits of int (NaN gives 0).
int text_value(double x, bool half_step);

// Writes `frames` frames as text lines ("%12d", a second column for stereo, CR LF).
// With `half_step` (the dither is on) the values are rounded as the encoder rounds them.
bool write_text(OutputHandle& out, const ChannelBuffers& buf, size_t frames, const WaveFormat& fmt, bool half_step);

// Moves a file output's write position (header placement), after the writes under way.
bool seek_output(OutputHandle& out, uint64_t pos);

// Makes a regular file output's writes durable (fdatasync), after the writes under way, so that
// the errors a file system reports late come out while the header can still be put right. A
// failure prints the message a failed write prints and returns false; pipes, standard output,
// devices and file systems that cannot sync pass.
bool sync_output(OutputHandle& out);

// Closes the descriptor once the writes under way are done (standard output stays open); the
// child of a pipe stays (close_child ends it). False when a write under way or the close
// failed: the close prints the message of a failed write, unless one was printed for this
// output before.
bool close_output(OutputHandle& out);

// Prints where the output goes: "[pipe] <command>", "[waveout]", "[stdout]" or the current
// output name, and a line end.
void print_output_name(const Config& c);
