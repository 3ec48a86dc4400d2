// The stage chain: fixed-order processing of one block, with entry and exit scaling.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "stage/settings.h"
#include "stage/channel_buffers.h"
#include "run/split.h"

// What the block loop hands the chain besides the samples.
struct BlockContext {
    uint64_t adp_train_bytes = 0;        // nonzero while the adaptive filter is being trained
    int normal_mode = 0;                 // 0 off, 1 apply gains, 2/3/4 measuring pass
    double normal_gain[2] = {1.0, 1.0};  // per-channel normaliser gains
    int file_index = 0;                  // output file that the input goes to, 0 for the first
    uint32_t recmate_hwnd = 0;           // recording program to stop
    uint64_t position = 0;               // input bytes consumed since the start of this output file
    uint64_t remaining = 0;              // input bytes from the start of this output file to the end
    SplitState* split = nullptr;         // the split files' numbers (null: no splitting)
    bool* failed = nullptr;              // set when a stage could not read its own input (message out)
};

// Initialises every enabled stage for blocks of `block_frames` frames.
bool chain_init(const Config& c, size_t block_frames, std::string& error);
// Clears every stage's state at the start of a pass.
void chain_reset();
// Ends the training of the adaptive filter: every stage starts afresh as at the start of a
// pass, except that the adaptive filter keeps its trained weights.
void chain_end_training();
// Processes `frames` input frames in place. The chain may lower `frames`, sets `out_frames`
// (the frames to encode) and `split` (the output is to be split after `frames`). Returns the
// input frames of the block used up: after a split the loop carries the bytes behind them.
size_t chain_process(const Config& c, ChannelBuffers& buf, size_t& frames, size_t& out_frames, bool& split,
                     const BlockContext& ctx);
// End of a writing pass (not at a split): the output frames that stages still owe, computed
// with silence after the input and taken to output units like a block; 0 when there are none.
// Called until it returns 0.
size_t chain_drain(const Config& c, ChannelBuffers& buf);
// Output frames that the stages still owe for the input handed to them so far: those of the
// stream before the end of that input which have not come out yet (the resampler's, which
// waits for the input after them). A split of the input is a split of the output once they are out.
uint64_t chain_owed_output(const Config& c);
// Releases every stage.
void chain_free();
