// The output end of the block loop: the chain's output frames of a block go, past the output
// shift, to the output file they belong to (a split switches files at its points), encoded for
// it, measured, drawn and counted, with the progress line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "io/output_encoder.h"
#include "run/channel_files.h"
#include "run/output_file.h"
#include "run/split.h"
#include "stage/channel_buffers.h"
#include "stage/settings.h"

class OutputLoudness;
class Pictures;
class PeakMeterStage;

struct OutputRouter {
    Config& c;
    ChannelBuffers& bufs;        // the chain's output frames of the block
    Pictures& pictures;          // drawn from the frames as they are written
    OutputFile file;             // the current output file
    ChannelFiles channels;       // with -split_channels: the current files, one for each channel
    SplitState split;
    std::optional<OutputEncoder> encoder;  // made once the block size is known
    // what each output file holds, measured when the run normalises loudness or tags its files
    std::unique_ptr<OutputLoudness> loudness;
    const PeakMeterStage* peaks = nullptr;  // the chain's peak meter, for the progress line
    int input_fd = -1;           // the input, which no later output file may be
    uint64_t out_frames = 0;     // output frames the chain gave in this pass (the shift's among them)
    uint32_t skip_left = 0;      // output frames the shift still drops

    OutputRouter(Config& config, ChannelBuffers& buffers, Pictures& pics);
    ~OutputRouter();
};

// The chain's G output frames of a block, file by file: the first `drop` are dropped (the
// output shift), and each file ends at the output frame its split point set.
bool pass_output(OutputRouter& R, size_t G, size_t drop);

// The output end of a block, for G output frames made of F input frames: the output shift drops
// frames at the start (and F loses the input frames they were made of), the rest is encoded and
// written, then counted and the progress shown.
bool emit(OutputRouter& R, size_t& F, size_t G);

// Opens the run's first output: the output file, or with -split_channels a file for each channel
// (blocks of up to `max_frames` frames encoded on `pool`).
bool open_output(OutputRouter& R, int input_fd, size_t max_frames, WorkerPool& pool);
// Places the first output's header and head space, its first sample the run's `first_frame`.
bool start_output(OutputRouter& R, uint64_t first_frame);
// Finishes the last output at the end of the run (none is open after a split at the very end).
bool finish_output(OutputRouter& R);
// Ends and closes the files of the channels that could not be finished (`stopped`: an interrupt
// ends the run); the output file itself is ended by output_file_abandon.
bool abandon_channel_outputs(OutputRouter& R, bool stopped);
// emit() in two steps, for a block written on another thread than the chain's: the output
// shift's part (returns the frames to drop; F as emit() leaves it), then the writing with the
// progress line, which shows `peak` (progress_peak() as the block left the chain).
size_t output_drop(OutputRouter& R, size_t& F, size_t G);
bool output_block(OutputRouter& R, size_t G, size_t drop, double peak);
// The largest peak of the chain's peak meter over the output channels.
double progress_peak(const OutputRouter& R);
