// A stage of the chain: an object made for one run from the settings and the channel counts,
// owning all of its state. The chain calls it once per block (never per sample); it works on the
// block's samples in place and allocates nothing while processing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "stage/channel_buffers.h"
#include "stage/settings.h"
#include "stage/status.h"
#include "stage/worker_pool.h"

// What the block loop tells the chain about the block besides its samples.
struct BlockContext {
    uint64_t adp_train_bytes = 0;        // nonzero while the adaptive filter is being trained
    int normal_mode = 0;                 // 0 off, 1 apply gains, 2/3/4 measuring pass
    double normal_gain[2] = {1.0, 1.0};  // per-channel normaliser gains
    int file_index = 0;                  // output file that the input goes to, 0 for the first
    uint32_t recmate_hwnd = 0;           // recording program to stop
    uint64_t position = 0;               // input frames consumed since the start of this output file
    uint64_t remaining = 0;              // input frames from the start of this output file to the end
};

// One block on its way through the chain: the samples, how many of them count from this step
// on, and what the stages report back to the loop.
struct Block {
    ChannelBuffers& buf;
    const BlockContext& ctx;
    size_t frames;            // input frames from this step on (the silence detector may lower it)
    int channels = 0;         // the input's channels before the LR mix, the output's from it on
    size_t out_frames = 0;    // frames to encode; set where the stream's rate is final
    size_t cut = 0;           // frames the silence detector dropped in front of `frames`
    size_t held_back = 0;     // input frames a stage keeps for a later block (its look-ahead):
                              // consumed, though not among `frames`; they come out at the latest
                              // in its drain
    bool split = false;       // the output is to be split after `frames`
    bool stop_recorder = false;  // a silence long enough to stop the recording program ended
    bool failed = false;      // a stage could not read its own input (its message is out)
    WorkerPool* pool = nullptr;  // the run's threads (null: the calling thread only)
};

// for_each_channel (worker_pool.h) on the block's channels and threads.
template <class F>
void for_each_channel(const Block& b, double work, F&& f)
{
    for_each_channel(b.pool, b.channels, work, f);
}

class Stage {
public:
    Stage() = default;
    Stage(const Stage&) = delete;
    Stage& operator=(const Stage&) = delete;
    virtual ~Stage() = default;

    // Start of a pass: the state as just made (designs and settings stay).
    virtual void reset() {}
    // End of the adaptive filter's training: as reset, except what training is for.
    virtual void end_training() { reset(); }
    // Processes one block in place.
    virtual void process(Block& b) = 0;
    // The block was split: its last `carried` input frames come again with the next block.
    virtual void rewind(size_t /*carried*/) {}
    // End of a writing pass: computes into `buf` (up to its capacity) the output frames the stage
    // still owes, with silence after the input, and returns their number; 0 when none are left.
    virtual size_t drain(ChannelBuffers& /*buf*/, int /*channels*/) { return 0; }
    // Output frames owed for the input handed over so far (see drain).
    virtual uint64_t owed_output() const { return 0; }
};

// What a family makes its stage from.
struct StageSetup {
    const Config& config;
    size_t block_frames;  // the largest block of input frames handed to the chain
    uint32_t dither_seed = 0;  // where the dither's generator starts in every pass
};
