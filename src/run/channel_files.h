// One output file for each channel (-split_channels): the channels' names (the track names of
// an iXML chunk, else the speaker positions of the layout, else the numbers), the files' names
// and format, and the set of mono files that a block's channels go to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "io/output_encoder.h"
#include "run/output_file.h"
#include "stage/channel_buffers.h"
#include "stage/settings.h"
#include "stage/worker_pool.h"

class OutputLoudness;

// The names of the output's channels as parts of file names: an iXML chunk's track names where
// the output holds the input's channels unmixed, else "L", "R", "C", "LFE", "Ls", "Rs", ... of
// the layout, else the channel's number from 1. A name is made fit for a file name ('/' and
// control characters become '_'; an empty name, "." and ".." the number), and a name that an
// earlier channel has already gets "-2", "-3", ...
std::vector<std::string> channel_names(const Config& c);

// The name of channel `channel`'s file for the output name (a template) `name`: "%s-%s%s" of the
// name's base, the channel and its extension (a '%' of the channel doubled, so that it stays a
// '%' of the name).
std::string channel_file_name(const std::string& name, const std::string& channel);

// The format of each channel's file: one channel of the output's samples, no speaker positions
// (a plain "fmt " body).
WaveFormat channel_file_format(const WaveFormat& out);

// Before the run: refuses -split_channels with an output that is no file (standard output, the
// sound device, a pipe, "null"), and the first files' names as the output's names are refused;
// prints a report line for each file.
bool check_channel_files(const Config& c);

// The mono files of one output file, one for each channel.
struct ChannelFiles {
    struct File {
        Config c;  // the run's settings with this file's format, name and commands
        OutputFile file;
        std::unique_ptr<OutputLoudness> loudness;
    };
    std::vector<std::string> names;
    std::vector<std::unique_ptr<File>> files;
    ChannelBuffers mono;                   // the channel being written
    std::optional<OutputEncoder> encoder;  // for the mono format

    // Made for the run `c` (blocks of up to `max_frames` frames, encoded on `pool`), each file
    // measured when `measured`.
    void make(const Config& c, size_t max_frames, WorkerPool& pool, WriteBehind* behind, bool measured);
    bool active() const { return !files.empty(); }
};

// Names and opens the files of output file `k` (number `k` of a split; the only one otherwise);
// for the first, `expected` is the sample bytes of all channels to come (a later one keeps what
// the files before it counted down). With `report` each gets the report's "output: " line.
bool open_channel_files(ChannelFiles& cf, const Config& c, int k, int input_fd, uint64_t expected, bool report);
// Places their headers and head space.
bool start_channel_files(ChannelFiles& cf, uint64_t first_frame);
// Writes the first `frames` frames of channel i of `bufs` into file i.
bool write_channel_files(ChannelFiles& cf, const ChannelBuffers& bufs, size_t frames, uint32_t& peak_over);
// Finishes the files that are open (`at_split`: another output file follows).
bool finish_channel_files(ChannelFiles& cf, bool at_split);
// Ends and closes files that cannot be finished (`stopped`: an interrupt ends the run).
bool abandon_channel_files(ChannelFiles& cf, bool stopped);
